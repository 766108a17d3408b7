// fake-llama-server: a test engine that speaks the llama-server wire protocol
// on loopback, so native tests can run the real application against it.
//
// Command line: the same as llama-server. Understood: -m/--model PATH,
// --host ADDR (default 127.0.0.1), --port N (default 8080; 0 picks a free
// one), -c/--ctx-size N, -np/--parallel N, --mmproj PATH, -a/--alias NAME,
// --api-key KEY. Every other option (--gpu-layers 99, -fa on, --jinja,
// --no-webui, --cors-origins ..., anything unknown) is accepted and ignored;
// an unknown option followed by a word not starting with "-" takes that word
// as its value. The whole argv is written to the record file.
//
// The key comes from LLAMA_API_KEY (or --api-key). With a key, every request
// must carry "Authorization: Bearer KEY" (or "X-Api-Key: KEY"), otherwise it
// gets 401 {"error":{"code":401,"message":"Invalid API Key",...}}. As in
// llama-server, /health, /v1/health, /models and /v1/models stay open without
// the key (see TOVRIN_FAKE_HEALTH_NEEDS_KEY and TOVRIN_FAKE_MODE).
//
// Endpoints: GET /health and /v1/health (503 "Loading model" while loading,
// then 200 {"status":"ok"}), POST /v1/chat/completions and /chat/completions
// (server-sent events when "stream" is true, one JSON answer otherwise),
// POST /apply-template ({"prompt": ...}), GET /v1/models and /models.
// While loading, every endpoint but a refused key answers 503.
//
// Default answer: "You said: " and the text of the last user message, sent as
// one piece per word. Prompt tokens are estimated as ceil(text chars / 4) plus
// 4 per message; a prompt that does not fit ctx-size / parallel tokens gets
// llama-server's 400 "exceeds the available context size" error.
// "max_tokens" cuts the answer to that many pieces (finish_reason "length").
// Streams send a role chunk, reasoning and content pieces, tool calls, a
// finish chunk with "timings", a usage chunk ("choices": [] and "usage") when
// "stream_options": {"include_usage": true}, and "data: [DONE]".
//
// Environment (all optional):
//   TOVRIN_FAKE_RECORD=PATH     append JSON lines to PATH, flushed per line:
//                               {"kind":"start","pid":N,"argv":[...],"env":{...}}
//                               then one per request: {"kind":"request",
//                               "method","path","query":{...},"headers":{...},
//                               "body":"raw text","json":parsed body (when it parses)}
//   TOVRIN_FAKE_MODE=openai     act as another computer's OpenAI-compatible
//                               server: only /v1/models and /v1/chat/completions
//                               exist (others 404), no loading phase, and the key
//                               (LLAMA_API_KEY) is required on every request.
//   TOVRIN_FAKE_HEALTH_NEEDS_KEY=1  /health answers 401 without the key.
//   TOVRIN_FAKE_LOAD_MS=N       stay "loading" for N ms after listening.
//   TOVRIN_FAKE_NEVER_READY=1   stay "loading" forever.
//   TOVRIN_FAKE_START_FAIL=architecture|memory|other
//                               after the load time, write llama-server's
//                               failure lines for that cause to stderr and exit.
//                               A missing -m file fails the same way by itself.
//   TOVRIN_FAKE_STDERR=TEXT     write TEXT (may hold line breaks) to stderr
//                               right after start-up.
//   TOVRIN_FAKE_EXIT_CODE=N     exit status of a failure or a death (default 1).
//   TOVRIN_FAKE_EXIT_SIGNAL=N   end by raising signal N instead of exiting.
//   TOVRIN_FAKE_DIE_AFTER_CHUNKS=N  die after sending N text pieces of a
//                               streamed answer; a one-off answer dies before
//                               answering.
//   TOVRIN_FAKE_CHUNK_DELAY_MS=N    wait N ms before each streamed piece.
//   TOVRIN_FAKE_REPLY_DELAY_MS=N    wait N ms before answering a completion.
//   TOVRIN_FAKE_SCRIPT=PATH     scripted answers (read again at every
//                               completion; a changed file starts over at its
//                               first reply). A JSON reply object or an array
//                               of them. Replies with "match" are used whenever
//                               that text occurs in the request's message texts
//                               (first match wins); the others are used in
//                               order, the last one repeating. Reply members:
//                                 "match": text
//                                 "content": text           (default: the echo)
//                                 "chunks": [text, ...]     (streamed pieces)
//                                 "reasoning": text, "reasoning_chunks": [...]
//                                 "tool_calls": [{"id","name","arguments"}]
//                                     (arguments: text or JSON, sent as text;
//                                      an entry with "function" goes as it is)
//                                 "prompt_tokens", "completion_tokens": N
//                                 "finish_reason": text
//                                 "status": N, "error": JSON or text body
//                                 "raw_body": text   (one-off body as is)
//                                 "raw_stream": [line, ...] (each + "\n", as is)
//                                 "raw_stream_latin1": [line, ...] (the same, each
//                                     character up to U+00FF sent as one byte, so a
//                                     line can carry bytes that are not UTF-8)
//                                 "stamp": true  (each streamed answer piece gets
//                                     "@" and the CLOCK_MONOTONIC time in ns at
//                                     which it is written, for latency benchmarks)
//                                 "delay_ms", "chunk_delay_ms", "die_after_chunks"
//   TOVRIN_FAKE_MODELS=a,b      ids that /v1/models lists (default: the alias,
//                               else the -m path as given, else "fake-model").
//   TOVRIN_FAKE_MODELS_JSON=TEXT    /v1/models answers TEXT as it is.
//   TOVRIN_FAKE_MODELS_STATUS=N     status of the /v1/models answer.
//   TOVRIN_FAKE_APPLY_TEMPLATE_STATUS=N  status of /apply-template (default 200;
//                               an error status answers llama-server's error body).
//   TOVRIN_FAKE_APPLY_TEMPLATE_DELAY_MS=N  wait before answering /apply-template.
//
// It logs only to stderr, never to stdout. It stops on SIGTERM or SIGINT, and
// by itself when the process that started it goes away.

#include <httplib.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

// POSIX leaves it to the program to declare this; record_start walks it to copy the environment
// into the record.
extern char **environ;

namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// The charset is spelled out, so scripted and echoed text past ASCII is read as UTF-8.
constexpr const char *kJsonType = "application/json; charset=utf-8";
// A fixed "created" value for answers and model lists, so that member does not change with the
// clock.
constexpr long kCreated = 1700000000;

// Text and line break go out in a single write with no stdio buffer between, so nothing is left
// unflushed when die() or bad_setup() ends the process with _Exit.
void log_line(const std::string &text) {
  std::string line = text + "\n";
  [[maybe_unused]] auto n = ::write(2, line.data(), line.size());
}

// Ends with status 2, apart from the default status 1 of a played engine failure, so a test can
// tell a wrong setup from a scripted death. Its callers all run before the server listens.
[[noreturn]] void bad_setup(const std::string &text) {
  log_line("fake-llama-server: " + text);
  std::_Exit(2);
}

// Keeps "unset" (nullopt) apart from "set but empty" (an empty text). Most callers treat both
// alike, but an empty TOVRIN_FAKE_MODELS_JSON counts as set and gives an empty body.
std::optional<std::string> env_text(const char *name) {
  const char *v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

// Takes only whole numbers from 0 up. For "12x", stol stops after 2 of 3 characters, so the size
// check throws; "-1" and values too large for long end in the same catch, which exits through
// bad_setup and so needs no return value.
long parse_number(const std::string &text, const std::string &what) {
  try {
    size_t used = 0;
    long v = std::stol(text, &used);
    if (used != text.size() || v < 0) throw std::invalid_argument("x");
    return v;
  } catch (...) {
    bad_setup("not a whole number for " + what + ": " + text);
  }
}

// An empty variable counts as unset. The fallback is not checked, so it may be negative, as the -1
// for TOVRIN_FAKE_DIE_AFTER_CHUNKS is.
long env_number(const char *name, long fallback) {
  auto v = env_text(name);
  if (!v || v->empty()) return fallback;
  return parse_number(*v, name);
}

// Only an unset or empty variable or exactly "0" means off; "false" or "no" switches the flag on.
bool env_flag(const char *name) {
  auto v = env_text(name);
  return v && !v->empty() && *v != "0";
}

// The settings of the whole run. parse_args, then read_env, then main's model file check fill them
// before the listener thread starts; after that they are only read, which is why the request
// handlers use them without a lock.
struct Config {
  std::vector<std::string> argv;
  std::string model;
  std::string alias;
  std::string host = "127.0.0.1";
  long port = 8080;
  long ctx_size = 4096;
  long parallel = 1;
  std::string mmproj;
  std::string api_key;
  bool openai = false;
  bool health_needs_key = false;
  long load_ms = 0;
  bool never_ready = false;
  // Empty means the load succeeds. The environment may set "architecture", "memory" or "other";
  // main sets "missing" itself when the model file is not there.
  std::string start_fail;
  long exit_code = 1;
  long exit_signal = 0;
  // -1 means never; 0 is a real limit that dies before the first piece.
  long die_after_chunks = -1;
  long chunk_delay_ms = 0;
  long reply_delay_ms = 0;
  std::string script_path;
  // Has at least one entry once read_env is done, which handle_completion relies on when it takes
  // front().
  std::vector<std::string> models;
  std::optional<std::string> models_json;
  long models_status = 200;
  long apply_template_status = 200;
  long apply_template_delay_ms = 0;
};

Config g_cfg;
// End of the pretended load, set once the port is bound and before the listener thread starts;
// after that only the main loop reads it.
Clock::time_point g_ready_at;
// Written by the main loop and read by the server's threads through loading(), hence atomic.
std::atomic<bool> g_ready{false};  // set once the "model loaded" lines are out

// Ends the process at once from whichever thread calls it, by signal if one is set, otherwise with
// exit_code. Nothing is joined or destroyed, so open connections just break off, as in a real
// crash.
[[noreturn]] void die() {
  if (g_cfg.exit_signal > 0) {
    int sig = static_cast<int>(g_cfg.exit_signal);
    // main ignores SIGPIPE and blocks SIGTERM and SIGINT, and threads inherit that mask. Without
    // the default action and the unblocking below, raising one of these would not end the process.
    std::signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    std::raise(sig);
    // Reached only if the signal did not kill the process, for instance one whose default action
    // is to be ignored; then the exit status below is used instead.
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  std::_Exit(static_cast<int>(g_cfg.exit_code));
}

// Must run before read_env, which lets LLAMA_API_KEY replace --api-key and derives the default
// model id from the alias or the model path.
void parse_args(int argc, char **argv) {
  // Options listed here take the next word whatever it looks like, so "--seed -1" reads as one
  // option with its value. For unlisted options a word starting with "-" is taken as the next
  // option.
  static const std::set<std::string> with_value = {
      "-m", "--model", "--host", "--port", "-c", "--ctx-size", "-np", "--parallel",
      "--mmproj", "-mm", "-a", "--alias", "--api-key", "-ngl", "--gpu-layers",
      "--n-gpu-layers", "-fa", "--flash-attn", "-ctk", "--cache-type-k", "-ctv",
      "--cache-type-v", "--cors-origins", "-t", "--threads", "-b", "--batch-size",
      "-ub", "--ubatch-size", "--chat-template", "--reasoning-format",
      "--reasoning-budget", "--timeout", "--threads-http", "--log-file", "-dev",
      "--device", "--temp", "--top-k", "--top-p", "--min-p", "--repeat-penalty",
      "-n", "--n-predict", "-s", "--seed", "--path", "--api-key-file"};
  // Kept word for word, program name included, for the start record.
  for (int i = 0; i < argc; ++i) g_cfg.argv.emplace_back(argv[i]);
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    std::string value;
    bool has_value = false;
    // Splits "--port=0" at the first "=", so the value may itself hold "=". Words with a single
    // dash are not split.
    if (auto eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = a.substr(eq + 1);
      a = a.substr(0, eq);
      has_value = true;
    } else if (with_value.count(a)) {
      if (i + 1 >= argc) {
        log_line("error: expected value for argument: " + a);
        std::_Exit(1);
      }
      value = argv[++i];
      has_value = true;
    } else if (i + 1 < argc && argv[i + 1][0] != '-') {
      // Skips the value as well, so it is not looked at as an option of its own.
      ++i;  // an unknown option with a value
      continue;
    }
    // Plain switches end here; the options understood below all carry a value.
    if (!has_value) continue;
    if (a == "-m" || a == "--model") g_cfg.model = value;
    else if (a == "--host") g_cfg.host = value;
    else if (a == "--port") {
      g_cfg.port = parse_number(value, "--port");
      if (g_cfg.port > 65535) bad_setup("port out of range: " + value);
    } else if (a == "-c" || a == "--ctx-size") g_cfg.ctx_size = parse_number(value, a);
    else if (a == "-np" || a == "--parallel") g_cfg.parallel = parse_number(value, a);
    else if (a == "--mmproj" || a == "-mm") g_cfg.mmproj = value;
    else if (a == "-a" || a == "--alias") g_cfg.alias = value;
    else if (a == "--api-key") g_cfg.api_key = value;
  }
  // A size of 0 would make the per-slot context 0, and handle_completion would then refuse every
  // prompt as too long.
  if (g_cfg.ctx_size == 0) g_cfg.ctx_size = 4096;
  if (g_cfg.parallel == 0) g_cfg.parallel = 1;
}

// Runs after parse_args and completes g_cfg. Unknown modes and failure causes stop the program, so
// a misspelt test setting cannot pass unnoticed.
void read_env() {
  // A key that is not empty replaces one from --api-key; an empty variable leaves the command
  // line's key in force.
  if (auto k = env_text("LLAMA_API_KEY"); k && !k->empty()) g_cfg.api_key = *k;
  auto mode = env_text("TOVRIN_FAKE_MODE").value_or("");
  if (mode == "openai") g_cfg.openai = true;
  else if (!mode.empty() && mode != "llama") bad_setup("unknown TOVRIN_FAKE_MODE: " + mode);
  g_cfg.health_needs_key = env_flag("TOVRIN_FAKE_HEALTH_NEEDS_KEY");
  g_cfg.load_ms = env_number("TOVRIN_FAKE_LOAD_MS", 0);
  g_cfg.never_ready = env_flag("TOVRIN_FAKE_NEVER_READY");
  g_cfg.start_fail = env_text("TOVRIN_FAKE_START_FAIL").value_or("");
  if (!g_cfg.start_fail.empty() && g_cfg.start_fail != "architecture" &&
      g_cfg.start_fail != "memory" && g_cfg.start_fail != "other")
    bad_setup("unknown TOVRIN_FAKE_START_FAIL: " + g_cfg.start_fail);
  g_cfg.exit_code = env_number("TOVRIN_FAKE_EXIT_CODE", 1);
  g_cfg.exit_signal = env_number("TOVRIN_FAKE_EXIT_SIGNAL", 0);
  // The variable itself cannot say -1, since parse_number refuses negative numbers; leaving it
  // unset is the way to say "never".
  g_cfg.die_after_chunks = env_number("TOVRIN_FAKE_DIE_AFTER_CHUNKS", -1);
  g_cfg.chunk_delay_ms = env_number("TOVRIN_FAKE_CHUNK_DELAY_MS", 0);
  g_cfg.reply_delay_ms = env_number("TOVRIN_FAKE_REPLY_DELAY_MS", 0);
  g_cfg.script_path = env_text("TOVRIN_FAKE_SCRIPT").value_or("");
  if (auto m = env_text("TOVRIN_FAKE_MODELS"); m && !m->empty()) {
    std::stringstream in(*m);
    // Empty entries are dropped: "a,,b" gives a and b, and a lone "," gives none, so the default
    // below applies.
    for (std::string id; std::getline(in, id, ',');)
      if (!id.empty()) g_cfg.models.push_back(id);
  }
  g_cfg.models_json = env_text("TOVRIN_FAKE_MODELS_JSON");
  g_cfg.models_status = env_number("TOVRIN_FAKE_MODELS_STATUS", 200);
  g_cfg.apply_template_status = env_number("TOVRIN_FAKE_APPLY_TEMPLATE_STATUS", 200);
  g_cfg.apply_template_delay_ms = env_number("TOVRIN_FAKE_APPLY_TEMPLATE_DELAY_MS", 0);
  // Falls back to the alias, then the model path, then a fixed name, so the list is not empty when
  // requests arrive.
  if (g_cfg.models.empty())
    g_cfg.models.push_back(!g_cfg.alias.empty() ? g_cfg.alias
                           : !g_cfg.model.empty() ? g_cfg.model
                                                  : "fake-model");
}

// ---- recording ------------------------------------------------------------

class Recorder {
 public:
  // Appending lets several engine runs share one record file. The file is created readable by its
  // owner only, as the lines hold the whole environment and the request headers, keys included.
  void open(const std::string &path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd_ < 0) bad_setup("cannot open record file " + path + ": " + std::strerror(errno));
  }
  // Does nothing when no record file was opened, so callers need not ask first.
  void write(const ojson &line) {
    if (fd_ < 0) return;
    // Compact output escapes line breaks inside texts, which keeps each record on one line. Bytes
    // that are not UTF-8 are replaced, because dump would otherwise throw on a raw request body.
    std::string text = line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    // Requests are recorded from several server threads. The lock spans the whole loop, since one
    // line may take more than one write and another thread's line could land in between.
    std::lock_guard lock(mutex_);
    const char *p = text.data();
    size_t left = text.size();
    while (left > 0) {
      ssize_t n = ::write(fd_, p, left);
      // An interrupted write is repeated; on another error the rest of the line is dropped and the
      // request goes on.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      p += n;
      left -= static_cast<size_t>(n);
    }
  }

 private:
  // -1 means no recording.
  int fd_ = -1;
  std::mutex mutex_;
};

Recorder g_record;

// Called once g_cfg is filled and the record file is open, so this is the run's first line in the
// file.
void record_start() {
  ojson env = ojson::object();
  for (char **e = environ; *e; ++e) {
    std::string kv = *e;
    // Only the first "=" separates, so "A=b=c" is recorded as A with the value "b=c".
    auto eq = kv.find('=');
    if (eq == std::string::npos) continue;
    env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  g_record.write(ojson{{"kind", "start"}, {"pid", ::getpid()}, {"argv", g_cfg.argv}, {"env", env}});
}

// Called by dispatch before the key or the path is checked, so refused requests are recorded too.
void record_request(const httplib::Request &req) {
  // httplib puts these connection details among the request headers itself; they are left out so
  // the record shows what the client sent.
  static const std::set<std::string> added = {"REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"};
  ojson headers = ojson::object();
  for (const auto &[name, value] : req.headers) {
    if (added.count(name)) continue;
    // A header seen once stays a text and repeats turn it into an array: values a, b, c go from
    // "a" to ["a","b"] to ["a","b","c"].
    if (!headers.contains(name)) headers[name] = value;
    else if (headers[name].is_array()) headers[name].push_back(value);
    else headers[name] = ojson::array({headers[name], value});
  }
  ojson query = ojson::object();
  // A repeated query parameter keeps only the last value met.
  for (const auto &[name, value] : req.params) query[name] = value;
  ojson line{{"kind", "request"}, {"method", req.method}, {"path", req.path},
             {"query", query}, {"headers", headers}, {"body", req.body}};
  // Parsing without exceptions gives a discarded value for an empty or broken body; such a line
  // has "body" but no "json" member.
  auto parsed = ojson::parse(req.body, nullptr, false);
  if (!parsed.is_discarded()) line["json"] = parsed;
  g_record.write(line);
}

// ---- answers --------------------------------------------------------------

void send_json(httplib::Response &res, int status, const ojson &body) {
  res.status = status;
  res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), kJsonType);
}

ojson error_body(int code, const std::string &message, const std::string &type) {
  return ojson{{"error", {{"code", code}, {"message", message}, {"type", type}}}};
}

void send_error(httplib::Response &res, int code, const std::string &message, const std::string &type) {
  send_json(res, code, error_body(code, message, type));
}

// In openai mode this is false from the start; otherwise it turns false once, when the main loop
// sets g_ready.
bool loading() {
  return !g_cfg.openai && !g_ready.load();
}

// Without a configured key every request passes. With one, either header must match exactly; a
// missing header reads as an empty text, which cannot equal a key that is not empty.
bool key_ok(const httplib::Request &req) {
  if (g_cfg.api_key.empty()) return true;
  if (req.get_header_value("Authorization") == "Bearer " + g_cfg.api_key) return true;
  return req.get_header_value("X-Api-Key") == g_cfg.api_key;
}

// Zero and negative times return at once.
void sleep_ms(long ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The text parts of a message's content, pictures as "[picture]".
std::string content_text(const json &content) {
  if (content.is_string()) return content.get<std::string>();
  std::string out;
  // Null lands here, which is what callers pass for a message without content, and gives an empty
  // text.
  if (!content.is_array()) return out;
  for (const auto &part : content) {
    if (!part.is_object()) continue;
    std::string type = part.value("type", "");
    std::string piece;
    if (type == "text" && part.contains("text") && part["text"].is_string())
      piece = part["text"].get<std::string>();
    else if (type == "image_url" || type == "image")
      piece = "[picture]";
    else
      continue;
    // The line break goes only between parts: the text "a" followed by a picture gives
    // "a\n[picture]".
    if (!out.empty()) out += "\n";
    out += piece;
  }
  return out;
}

// One parsed script entry. An unset optional, or -1 in the last three members, means the script
// said nothing and handle_completion picks the default or the run's setting. A Reply{} therefore
// stands for the plain echo.
struct Reply {
  std::optional<std::string> content;
  std::optional<std::vector<std::string>> chunks;
  std::string reasoning;
  std::optional<std::vector<std::string>> reasoning_chunks;
  json tool_calls = json::array();
  std::optional<long> prompt_tokens;
  std::optional<long> completion_tokens;
  std::optional<std::string> finish_reason;
  int status = 200;
  // Sent only when status is 400 or more; a text goes out as plain text, anything else as JSON.
  std::optional<json> error;
  // Used for one-off answers only, as raw_stream is for streamed ones; a request of the other kind
  // gets the normal answer.
  std::optional<std::string> raw_body;
  std::optional<std::vector<std::string>> raw_stream;
  bool stamp = false;
  long delay_ms = -1;
  long chunk_delay_ms = -1;
  long die_after_chunks = -1;
};

// Throws on a wrong type, as the other script readers do. At start-up that ends in bad_setup;
// during a request it becomes a 500 answer.
std::vector<std::string> text_list(const json &v, const std::string &what) {
  if (!v.is_array()) throw std::runtime_error(what + " must be an array of texts");
  std::vector<std::string> out;
  for (const auto &e : v) {
    if (!e.is_string()) throw std::runtime_error(what + " must be an array of texts");
    out.push_back(e.get<std::string>());
  }
  return out;
}

// Refuses fractions, even 2.0, and negative numbers, which leaves -1 free to mean "not given" in
// Reply.
long whole(const json &v, const std::string &what) {
  if (!v.is_number_integer() || v.get<long>() < 0)
    throw std::runtime_error(what + " must be a whole number");
  return v.get<long>();
}

// Brings the short script form into the wire form, where arguments are a text holding JSON. The
// first call {"name":"f","arguments":{"x":1}} gets the id "call_0" and the arguments text {"x":1};
// left out, they become {}.
json tool_call_wire(const json &call, size_t index) {
  if (!call.is_object()) throw std::runtime_error("a tool call must be an object");
  if (call.contains("function")) return call;
  json args = call.value("arguments", json::object());
  return json{{"id", call.value("id", "call_" + std::to_string(index))},
              {"type", "function"},
              {"function", {{"name", call.value("name", "")},
                            {"arguments", args.is_string() ? args.get<std::string>() : args.dump()}}}};
}

// U+0000..U+00FF as one byte each (the text is UTF-8).
std::string latin1_bytes(const std::string &text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // ASCII passes through. U+0080 to U+00FF are two bytes in UTF-8 with the lead byte C2 or C3,
    // so any other byte here is refused.
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if ((c == 0xC2 || c == 0xC3) && i + 1 < text.size()) {
      // The lead byte's low two bits become the top bits and the next byte gives the low six.
      // U+00E9 is C3 A9: 3 shifted by 6 is C0, A9 & 3F is 29, together E9.
      out += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(text[++i]) & 0x3F));
    } else {
      throw std::runtime_error("raw_stream_latin1 holds a character past U+00FF");
    }
  }
  return out;
}

// Turns one script entry into a Reply and throws on the first mistake. Both check_script_at_start
// and scripted_reply use it, so an entry is held to the same rules at start-up and when served.
Reply parse_reply(const json &r) {
  static const std::set<std::string> known = {
      "match", "content", "chunks", "reasoning", "reasoning_chunks", "tool_calls",
      "prompt_tokens", "completion_tokens", "finish_reason", "status", "error",
      "raw_body", "raw_stream", "raw_stream_latin1", "stamp", "delay_ms", "chunk_delay_ms",
      "die_after_chunks"};
  if (!r.is_object()) throw std::runtime_error("a reply must be an object");
  // A misspelt member is an error, otherwise the test would quietly get the default behaviour.
  for (const auto &[k, v] : r.items())
    if (!known.count(k)) throw std::runtime_error("unknown reply member \"" + k + "\"");
  Reply out;
  // Gives nullopt for a missing member, so "not given" stays apart from an empty text; "content":
  // "" really answers nothing instead of the echo.
  auto text = [&](const char *k) -> std::optional<std::string> {
    if (!r.contains(k)) return std::nullopt;
    if (!r[k].is_string()) throw std::runtime_error(std::string(k) + " must be a text");
    return r[k].get<std::string>();
  };
  out.content = text("content");
  out.reasoning = text("reasoning").value_or("");
  out.finish_reason = text("finish_reason");
  out.raw_body = text("raw_body");
  if (r.contains("chunks")) out.chunks = text_list(r["chunks"], "chunks");
  if (r.contains("reasoning_chunks")) out.reasoning_chunks = text_list(r["reasoning_chunks"], "reasoning_chunks");
  if (r.contains("raw_stream")) out.raw_stream = text_list(r["raw_stream"], "raw_stream");
  // Decoded here into the same list as raw_stream, so sending needs no second path. If both
  // members are given, this one wins.
  if (r.contains("raw_stream_latin1")) {
    std::vector<std::string> lines;
    for (const auto &line : text_list(r["raw_stream_latin1"], "raw_stream_latin1")) lines.push_back(latin1_bytes(line));
    out.raw_stream = std::move(lines);
  }
  if (r.contains("stamp")) {
    if (!r["stamp"].is_boolean()) throw std::runtime_error("stamp must be true or false");
    out.stamp = r["stamp"].get<bool>();
  }
  if (r.contains("tool_calls")) {
    if (!r["tool_calls"].is_array()) throw std::runtime_error("tool_calls must be an array");
    for (size_t i = 0; i < r["tool_calls"].size(); ++i)
      out.tool_calls.push_back(tool_call_wire(r["tool_calls"][i], i));
  }
  if (r.contains("prompt_tokens")) out.prompt_tokens = whole(r["prompt_tokens"], "prompt_tokens");
  if (r.contains("completion_tokens")) out.completion_tokens = whole(r["completion_tokens"], "completion_tokens");
  if (r.contains("status")) out.status = static_cast<int>(whole(r["status"], "status"));
  // An error without a status becomes a 500, since handle_completion looks at the error only from
  // status 400 up.
  if (r.contains("error")) {
    out.error = r["error"];
    if (!r.contains("status")) out.status = 500;
  }
  if (r.contains("delay_ms")) out.delay_ms = whole(r["delay_ms"], "delay_ms");
  if (r.contains("chunk_delay_ms")) out.chunk_delay_ms = whole(r["chunk_delay_ms"], "chunk_delay_ms");
  if (r.contains("die_after_chunks")) out.die_after_chunks = whole(r["die_after_chunks"], "die_after_chunks");
  return out;
}

// Place in the scripted sequence, shared by all completions. The mutex guards both last_text and
// next.
struct Script {
  std::mutex mutex;
  std::string last_text;
  size_t next = 0;
};
Script g_script;

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The scripted reply for this request, or nullopt for the default echo.
std::optional<Reply> scripted_reply(const std::string &message_text) {
  // With no script set, every completion takes the default echo.
  if (g_cfg.script_path.empty()) return std::nullopt;
  // Held to the end, so two completions at the same time take different steps of the sequence and
  // see the same file text as their position belongs to.
  std::lock_guard lock(g_script.mutex);
  std::string text = read_file(g_cfg.script_path);
  json doc = json::parse(text);
  // The whole text is compared, not the file time, so rewriting the file with identical content
  // does not restart the sequence.
  if (text != g_script.last_text) {
    g_script.last_text = text;
    g_script.next = 0;
  }
  json list = doc.is_array() ? doc : json::array({doc});
  // Points into list, which must therefore stay alive and unchanged until the chosen entry is
  // parsed.
  std::vector<const json *> sequence;
  for (const auto &r : list) {
    if (r.is_object() && r.contains("match")) {
      if (!r["match"].is_string()) throw std::runtime_error("match must be a text");
      // A match wins wherever it stands in the file, even after plain replies, and leaves the
      // sequence position as it was.
      if (message_text.find(r["match"].get<std::string>()) != std::string::npos) return parse_reply(r);
    } else {
      sequence.push_back(&r);
    }
  }
  // An empty array, or only "match" entries of which none fits, falls back to the echo.
  if (sequence.empty()) return std::nullopt;
  // Once past the end, the last entry repeats: with A, B, C, five completions get A, B, C, C, C.
  size_t i = std::min(g_script.next, sequence.size() - 1);
  ++g_script.next;
  return parse_reply(*sequence[i]);
}

// Parses every entry once without using up any, so a mistake stops the program before it listens
// instead of turning into a 500 in the middle of a test.
void check_script_at_start() {
  if (g_cfg.script_path.empty()) return;
  try {
    json doc = json::parse(read_file(g_cfg.script_path));
    json list = doc.is_array() ? doc : json::array({doc});
    for (const auto &r : list) parse_reply(r);
  } catch (const std::exception &e) {
    bad_setup(std::string("bad script: ") + e.what());
  }
}

// Words with the space that follows each kept on the word.
std::vector<std::string> pieces_of(const std::string &text) {
  std::vector<std::string> out;
  std::string cur;
  for (size_t i = 0; i < text.size(); ++i) {
    cur += text[i];
    // A piece ends at the last space of a run, so "a  b c" gives "a  ", "b " and "c". Joined again
    // the pieces equal the text exactly, and an empty text gives none.
    if (text[i] == ' ' && (i + 1 == text.size() || text[i + 1] != ' ')) {
      out.push_back(cur);
      cur.clear();
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// Made-up but steady figures: 1 ms per prompt token and 20 ms per answer token. 10 prompt and 5
// answer tokens give 10 ms and 100 ms, so 1000 and 50 tokens per second; counts of 0 give 0
// instead of a division by zero.
ojson timings(long prompt_n, long predicted_n) {
  double prompt_ms = static_cast<double>(prompt_n) * 1.0;
  double predicted_ms = static_cast<double>(predicted_n) * 20.0;
  auto per = [](double ms, long n) { return n > 0 ? ms / static_cast<double>(n) : 0.0; };
  auto rate = [](double ms, long n) { return ms > 0 ? 1000.0 * static_cast<double>(n) / ms : 0.0; };
  return ojson{{"prompt_n", prompt_n}, {"prompt_ms", prompt_ms},
               {"prompt_per_token_ms", per(prompt_ms, prompt_n)},
               {"prompt_per_second", rate(prompt_ms, prompt_n)},
               {"predicted_n", predicted_n}, {"predicted_ms", predicted_ms},
               {"predicted_per_token_ms", per(predicted_ms, predicted_n)},
               {"predicted_per_second", rate(predicted_ms, predicted_n)}};
}

// One planned answer: what goes out for a chat completion.
struct Plan {
  std::vector<std::string> reasoning;
  std::vector<std::string> content;
  json tool_calls = json::array();
  std::string finish_reason;
  long prompt_tokens = 0;
  // Counts the planned pieces and tool calls unless the script gives its own number.
  long completion_tokens = 0;
  long chunk_delay_ms = 0;
  // Already merged from the script and the run's setting; -1 means never.
  long die_after_chunks = -1;
  bool stamp = false;
};

// Completions run on several server threads; the atomic count gives each its own id, starting at
// 1.
std::atomic<long> g_completion_id{0};

// Works in a fixed order: check the body, check the prompt size, take a scripted reply, wait, die
// if asked, send a scripted error or raw answer, and only then build a Plan and send it whole or
// as a stream. Requests refused by the first two checks use up no scripted reply.
void handle_completion(const httplib::Request &req, httplib::Response &res) {
  json body = json::parse(req.body, nullptr, false);
  if (body.is_discarded()) {
    send_error(res, 500, "[json.exception.parse_error] request body is not JSON", "server_error");
    return;
  }
  if (!body.is_object() || !body.contains("messages") || !body["messages"].is_array()) {
    send_error(res, 400, "'messages' is required", "invalid_request_error");
    return;
  }
  const json &messages = body["messages"];
  std::string all_text;
  std::string last_user;
  bool any_user = false;
  long text_chars = 0;
  for (const auto &m : messages) {
    // Skipped for the text, but such an entry still counts in messages.size() for the estimate
    // below.
    if (!m.is_object()) continue;
    std::string t = content_text(m.value("content", json()));
    // Counts bytes of UTF-8, so text past ASCII weighs more than its number of characters.
    text_chars += static_cast<long>(t.size());
    // Messages of every role go in, each closed by a line break; this is the text that a script's
    // "match" is searched in.
    all_text += t + "\n";
    if (m.value("role", "") == "user") {
      // Overwritten by each later user message, so the echo uses the last one. any_user keeps an
      // empty user message apart from having none.
      last_user = t;
      any_user = true;
    }
  }
  // Adding 3 rounds the division up: two messages with 10 bytes in all give 13 / 4 = 3, plus 8, so
  // 11 tokens.
  long prompt_estimate = (text_chars + 3) / 4 + 4 * static_cast<long>(messages.size());
  // The context is shared evenly by the slots: a size of 4096 with 2 slots leaves 2048 per
  // request.
  long n_ctx = g_cfg.ctx_size / std::max(1L, g_cfg.parallel);
  // A prompt that exactly fills the slot is refused too, as no room would be left for an answer.
  // In openai mode there is no such limit.
  if (!g_cfg.openai && prompt_estimate >= n_ctx) {
    ojson err = error_body(400, "the request exceeds the available context size, try increasing it",
                           "exceed_context_size_error");
    err["error"]["n_prompt_tokens"] = prompt_estimate;
    err["error"]["n_ctx"] = n_ctx;
    send_json(res, 400, err);
    return;
  }

  std::optional<Reply> script;
  // The script is read again for each completion, so it can have become unreadable or wrong since
  // the start; the client then gets a 500 and the engine keeps running.
  try {
    script = scripted_reply(all_text);
  } catch (const std::exception &e) {
    log_line(std::string("fake-llama-server: bad script: ") + e.what());
    send_error(res, 500, std::string("fake-llama-server: bad script: ") + e.what(), "server_error");
    return;
  }
  Reply reply = script.value_or(Reply{});
  // A delay of 0 in the script counts as given and switches off the run's delay for this reply.
  sleep_ms(reply.delay_ms >= 0 ? reply.delay_ms : g_cfg.reply_delay_ms);

  bool stream = body.value("stream", false) == true;
  long die_after = reply.die_after_chunks >= 0 ? reply.die_after_chunks : g_cfg.die_after_chunks;
  // A one-off answer has no pieces to count, so any limit from 0 up means dying here, after the
  // delay and before a byte is sent.
  if (!stream && die_after >= 0) {
    log_line("fake-llama-server: dying before the answer, as asked");
    die();
  }
  // Comes before the stream and raw branches, so an error goes out as one plain answer even when
  // the client asked for a stream.
  if (reply.status >= 400) {
    if (!reply.error) send_error(res, reply.status, "scripted error", "server_error");
    else if (reply.error->is_string()) {
      res.status = reply.status;
      res.set_content(reply.error->get<std::string>(), "text/plain; charset=utf-8");
    } else {
      send_json(res, reply.status, *reply.error);
    }
    return;
  }

  // The request's model name is echoed back unchecked; without one, the first listed model is
  // named.
  std::string model = body.contains("model") && body["model"].is_string() ? body["model"].get<std::string>()
                                                                            : g_cfg.models.front();
  std::string id = "chatcmpl-fake-" + std::to_string(++g_completion_id);

  if (!stream && reply.raw_body) {
    res.status = reply.status;
    res.set_content(*reply.raw_body, kJsonType);
    return;
  }
  if (stream && reply.raw_stream) {
    // Copied into the provider, because httplib calls it after this handler has returned and reply
    // is gone.
    auto lines = *reply.raw_stream;
    long delay = reply.chunk_delay_ms >= 0 ? reply.chunk_delay_ms : g_cfg.chunk_delay_ms;
    res.status = reply.status;
    res.set_chunked_content_provider("text/event-stream", [lines, delay](size_t, httplib::DataSink &sink) {
      for (const auto &l : lines) {
        sleep_ms(delay);
        // Only one line break is added, so the script writes the blank line that ends an event
        // itself: "data: x" followed by "" gives one complete event.
        std::string out = l + "\n";
        // A failed write means the client has gone; returning false makes httplib drop the
        // connection.
        if (!sink.write(out.data(), out.size())) return false;
      }
      // Ends the chunked body; without it httplib would call the provider again and the lines
      // would repeat.
      sink.done();
      return true;
    });
    return;
  }

  Plan plan;
  // A reply with tool calls and no content sends no text at all instead of the echo.
  std::string content = reply.content.value_or(!reply.tool_calls.empty() ? ""
                                               : any_user ? "You said: " + last_user
                                                          : "Hello from the fake engine.");
  // Scripted chunks are used as given, even where they split words, and win over "content".
  plan.content = reply.chunks.value_or(pieces_of(content));
  plan.reasoning = reply.reasoning_chunks.value_or(pieces_of(reply.reasoning));
  plan.tool_calls = reply.tool_calls;
  plan.finish_reason = plan.tool_calls.empty() ? "stop" : "tool_calls";
  // Reasoning uses up the budget before content does: with 3 reasoning and 5 content pieces, a
  // limit of 4 leaves 3 and 1, a limit of 2 leaves 2 and 0. Tool calls are neither counted nor
  // cut. A missing or zero max_tokens means no limit.
  if (body.contains("max_tokens") && body["max_tokens"].is_number_integer() && body["max_tokens"].get<long>() > 0) {
    size_t budget = body["max_tokens"].get<size_t>();
    if (plan.reasoning.size() + plan.content.size() > budget) {
      plan.reasoning.resize(std::min(plan.reasoning.size(), budget));
      plan.content.resize(budget - plan.reasoning.size());
      plan.finish_reason = "length";
    }
  }
  // Applied last, so a scripted reason also replaces "length".
  if (reply.finish_reason) plan.finish_reason = *reply.finish_reason;
  plan.prompt_tokens = reply.prompt_tokens.value_or(prompt_estimate);
  // One token per piece sent and one per tool call, counted after the cut above so that usage
  // agrees with what goes out.
  plan.completion_tokens = reply.completion_tokens.value_or(
      static_cast<long>(plan.reasoning.size() + plan.content.size() + plan.tool_calls.size()));
  plan.chunk_delay_ms = reply.chunk_delay_ms >= 0 ? reply.chunk_delay_ms : g_cfg.chunk_delay_ms;
  plan.die_after_chunks = die_after;
  plan.stamp = reply.stamp;

  ojson usage{{"completion_tokens", plan.completion_tokens},
              {"prompt_tokens", plan.prompt_tokens},
              {"total_tokens", plan.completion_tokens + plan.prompt_tokens}};

  if (!stream) {
    std::string text;
    for (const auto &p : plan.content) text += p;
    std::string reasoning;
    for (const auto &p : plan.reasoning) reasoning += p;
    ojson message{{"role", "assistant"}};
    // Content is null only for a pure tool call answer; an empty answer without tool calls keeps
    // an empty text.
    if (plan.tool_calls.empty() || !text.empty()) message["content"] = text;
    else message["content"] = nullptr;
    if (!reasoning.empty()) message["reasoning_content"] = reasoning;
    if (!plan.tool_calls.empty()) message["tool_calls"] = plan.tool_calls;
    ojson answer{{"choices", ojson::array({ojson{{"finish_reason", plan.finish_reason}, {"index", 0}, {"message", message}}})},
                 {"created", kCreated}, {"model", model}, {"system_fingerprint", "b0-fake"},
                 {"object", "chat.completion"}, {"usage", usage}, {"id", id},
                 {"timings", timings(plan.prompt_tokens, plan.completion_tokens)}};
    send_json(res, reply.status, answer);
    return;
  }

  bool include_usage = body.contains("stream_options") && body["stream_options"].is_object() &&
                       body["stream_options"].value("include_usage", false) == true;
  // The status is fixed here, before the first piece; a later failure can show itself only as a
  // broken stream.
  res.status = reply.status;
  // Captures copies, as the provider runs after the handler has returned. One call sends the
  // entire stream, so the helpers inside may refer to each other and to sent by reference.
  res.set_chunked_content_provider(
      "text/event-stream", [plan, usage, include_usage, model, id](size_t, httplib::DataSink &sink) {
        auto chunk = [&](ojson choices) {
          return ojson{{"choices", std::move(choices)}, {"created", kCreated}, {"id", id}, {"model", model},
                       {"system_fingerprint", "b0-fake"}, {"object", "chat.completion.chunk"}};
        };
        auto delta = [&](ojson d) {
          return chunk(ojson::array({ojson{{"finish_reason", nullptr}, {"index", 0}, {"delta", std::move(d)}}}));
        };
        auto send = [&](const ojson &event) {
          // The blank line ends the event; a client would otherwise join it to the next one.
          std::string out = "data: " + event.dump(-1, ' ', false, json::error_handler_t::replace) + "\n\n";
          return sink.write(out.data(), out.size());
        };
        // Counts reasoning and content pieces together, but not the role chunk or the tool calls.
        long sent = 0;
        auto piece = [&](const char *member, const std::string &text) {
          // Checked before sending, so a limit of 2 lets two pieces out and dies on the third, and
          // a limit of 0 dies right after the role chunk.
          if (plan.die_after_chunks >= 0 && sent >= plan.die_after_chunks) {
            log_line("fake-llama-server: dying mid-answer, as asked");
            die();
          }
          sleep_ms(plan.chunk_delay_ms);
          ++sent;
          // Only answer pieces are stamped, not reasoning. The time is taken after the delay and
          // just before the write, so the wait does not count as latency.
          if (plan.stamp && std::strcmp(member, "content") == 0) {
            auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
            return send(delta(ojson{{member, text + "@" + std::to_string(ns)}}));
          }
          return send(delta(ojson{{member, text}}));
        };
        // The first event carries just the role and goes out without the chunk delay and without
        // touching the piece count.
        if (!send(delta(ojson{{"role", "assistant"}, {"content", nullptr}}))) return false;
        for (const auto &p : plan.reasoning)
          if (!piece("reasoning_content", p)) return false;
        for (const auto &p : plan.content)
          if (!piece("content", p)) return false;
        // Catches a limit equal to the number of pieces: with 3 pieces and a limit of 3, piece()
        // never sees a fourth call and the stream would otherwise end normally.
        if (plan.die_after_chunks >= 0 && sent >= plan.die_after_chunks) {
          log_line("fake-llama-server: dying mid-answer, as asked");
          die();
        }
        for (size_t i = 0; i < plan.tool_calls.size(); ++i) {
          ojson call = plan.tool_calls[i];
          // Each call goes out whole in one event; the index tells a client that collects
          // fragments which call it belongs to.
          call["index"] = i;
          if (!send(delta(ojson{{"tool_calls", ojson::array({call})}}))) return false;
        }
        ojson finish = chunk(ojson::array({ojson{{"finish_reason", plan.finish_reason}, {"index", 0},
                                                 {"delta", ojson::object()}}}));
        finish["timings"] = timings(plan.prompt_tokens, plan.completion_tokens);
        if (!send(finish)) return false;
        // The usage event has an empty choices array, so clients must not count on choices[0]
        // being there.
        if (include_usage) {
          ojson u = chunk(ojson::array());
          u["usage"] = usage;
          u["timings"] = timings(plan.prompt_tokens, plan.completion_tokens);
          if (!send(u)) return false;
        }
        std::string done = "data: [DONE]\n\n";
        if (!sink.write(done.data(), done.size())) return false;
        sink.done();
        return true;
      });
}

// Checks the body as handle_completion does, then joins the messages into one fixed chat markup,
// whatever model was named. The delay comes first and so applies to refused bodies as well.
void handle_apply_template(const httplib::Request &req, httplib::Response &res) {
  sleep_ms(g_cfg.apply_template_delay_ms);
  json body = json::parse(req.body, nullptr, false);
  if (body.is_discarded()) {
    send_error(res, 500, "[json.exception.parse_error] request body is not JSON", "server_error");
    return;
  }
  if (!body.is_object() || !body.contains("messages") || !body["messages"].is_array()) {
    send_error(res, 400, "'messages' is required", "invalid_request_error");
    return;
  }
  // Only statuses from 300 up send an error body; a lower one goes out with the normal prompt.
  if (g_cfg.apply_template_status >= 300) {
    send_error(res, static_cast<int>(g_cfg.apply_template_status),
               "the chat template of this model does not support the given messages", "server_error");
    return;
  }
  std::string prompt;
  for (const auto &m : body["messages"]) {
    if (!m.is_object()) continue;
    prompt += "<|im_start|>" + m.value("role", std::string()) + "\n" + content_text(m.value("content", json()));
    // Tool calls are put into the prompt as JSON, so a test can see that they arrived and they add
    // to the prompt's length.
    if (m.contains("tool_calls"))
      prompt += "<tool_call>" + m["tool_calls"].dump(-1, ' ', false, json::error_handler_t::replace) + "</tool_call>";
    prompt += "<|im_end|>\n";
  }
  // Leaves the assistant's turn open at the end, where the model would go on writing.
  prompt += "<|im_start|>assistant\n";
  res.status = static_cast<int>(g_cfg.apply_template_status);
  res.set_content(ojson{{"prompt", prompt}}.dump(-1, ' ', false, json::error_handler_t::replace), kJsonType);
}

void handle_models(httplib::Response &res) {
  // Sent without parsing, so a test can also hand out text that is not valid JSON. The configured
  // status applies here too.
  if (g_cfg.models_json) {
    res.status = static_cast<int>(g_cfg.models_status);
    res.set_content(*g_cfg.models_json, kJsonType);
    return;
  }
  ojson data = ojson::array();
  for (const auto &id : g_cfg.models)
    data.push_back(ojson{{"id", id}, {"object", "model"}, {"created", kCreated},
                         {"owned_by", g_cfg.openai ? "tovrin-fake" : "llamacpp"}});
  send_json(res, static_cast<int>(g_cfg.models_status), ojson{{"object", "list"}, {"data", data}});
}

// The one handler for every method and path, called on the server's threads. The order of the
// checks decides the answer: first the key, then the path, then loading. Without the key an
// unknown path gives 401, and with it 404 even while loading.
void dispatch(const httplib::Request &req, httplib::Response &res) {
  record_request(req);
  const std::string &p = req.path;
  bool is_health = p == "/health" || p == "/v1/health";
  bool is_models = p == "/v1/models" || p == "/models";
  bool is_chat = p == "/v1/chat/completions" || p == "/chat/completions";
  bool is_template = p == "/apply-template";

  // This mode has no open endpoints and no loading answer; the key is checked ahead of the path,
  // and its errors have their own wording.
  if (g_cfg.openai) {
    if (!key_ok(req)) {
      send_json(res, 401, ojson{{"error", {{"message", "Incorrect API key provided"},
                                          {"type", "invalid_request_error"}, {"code", "invalid_api_key"}}}});
      return;
    }
    if (p == "/v1/models" && req.method == "GET") handle_models(res);
    else if (p == "/v1/chat/completions" && req.method == "POST") handle_completion(req, res);
    else send_json(res, 404, ojson{{"error", {{"message", "Not found"}, {"type", "not_found_error"}}}});
    return;
  }

  // The model list stays open even when TOVRIN_FAKE_HEALTH_NEEDS_KEY closes the health endpoints.
  bool open_endpoint = (is_health && !g_cfg.health_needs_key) || is_models;
  if (!open_endpoint && !key_ok(req)) {
    send_error(res, 401, "Invalid API Key", "authentication_error");
    return;
  }
  bool known = (is_health && req.method == "GET") || (is_models && req.method == "GET") ||
               (is_chat && req.method == "POST") || (is_template && req.method == "POST");
  if (!known) {
    send_error(res, 404, "File Not Found", "not_found_error");
    return;
  }
  if (loading()) {
    send_error(res, 503, "Loading model", "unavailable_error");
    return;
  }
  if (is_health) send_json(res, 200, ojson{{"status", "ok"}});
  else if (is_models) handle_models(res);
  else if (is_chat) handle_completion(req, res);
  else handle_apply_template(req, res);
}

// Only writes the lines to stderr; the main loop calls die() right after. The first lines depend
// on the cause, the closing ones are shared, and "other" takes the last branch.
void print_failure_lines() {
  const std::string &m = g_cfg.model;
  std::vector<std::string> lines;
  if (g_cfg.start_fail == "architecture") {
    lines = {"llama_model_load: error loading model: error loading model architecture: unknown model architecture: 'fakearch'"};
  } else if (g_cfg.start_fail == "memory") {
    lines = {"ggml_backend_cpu_buffer_type_alloc_buffer: failed to allocate buffer of size 8589934592",
             "llama_kv_cache_unified: failed to allocate buffer for kv cache",
             "llama_init_from_model: failed to initialize the context: failed to allocate buffer for kv cache"};
  } else if (g_cfg.start_fail == "missing") {
    lines = {"gguf_init_from_file: failed to open GGUF file '" + m + "'",
             "llama_model_load: error loading model: llama_model_loader: failed to load model from " + m};
  } else {
    lines = {"gguf_init_from_file_impl: invalid magic characters: 'xxxx', expected 'GGUF'",
             "llama_model_load: error loading model: llama_model_loader: failed to load model from " + m};
  }
  lines.push_back("llama_model_load_from_file_impl: failed to load model");
  lines.push_back("common_init_from_params: failed to load model '" + m + "'");
  lines.push_back("srv    load_model: failed to load model, '" + m + "'");
  lines.push_back("srv    operator(): operator(): cleaning up before exit...");
  lines.push_back("main: exiting due to model loading error");
  for (const auto &l : lines) log_line(l);
}

}  // namespace

// Order matters here: settings, record file, script check, signal mask, port, and only then the
// listener thread. The main thread then plays the loading phase and watches for a stop signal or
// the loss of its parent.
int main(int argc, char **argv) {
  parse_args(argc, argv);
  read_env();
  // Opened before the script check, so a run that stops on a bad script still leaves its start
  // line.
  if (auto path = env_text("TOVRIN_FAKE_RECORD"); path && !path->empty()) g_record.open(*path);
  record_start();
  check_script_at_start();

  // Signals are taken by the main loop below, never by the server's threads.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  // Must come before the listener thread is created, since threads inherit the mask. Blocked
  // signals stay pending until sigtimedwait collects them in the loop below.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // A client that hangs up in the middle of a stream would otherwise kill the process; now the
  // write fails and the provider stops.
  std::signal(SIGPIPE, SIG_IGN);
  // Remembered for the loop below; the system gives a process a new parent when the old one ends.
  pid_t parent = ::getppid();

  log_line("build: 0 (fake) with fake-llama-server for tests");
  log_line("system info: n_threads = 1 | fake");
  if (auto extra = env_text("TOVRIN_FAKE_STDERR"); extra && !extra->empty()) {
    std::string text = *extra;
    // log_line adds a line break of its own, so one at the end of the text is removed to avoid an
    // empty line.
    if (text.back() == '\n') text.pop_back();
    log_line(text);
  }

  if (!g_cfg.openai && !g_cfg.model.empty()) {
    struct stat st {};
    // A missing path or a folder replaces whatever cause the environment set; stat follows links,
    // so a link to a file is accepted. The failure still waits for the load time.
    if (::stat(g_cfg.model.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) g_cfg.start_fail = "missing";
  }

  httplib::Server server;
  // Address reuse only: a port another program listens on must stay taken.
  server.set_socket_options([](socket_t sock) {
    // Lets a new run take the port while closed connections of the last one are still timing out.
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // Catch-all patterns for each method, so unknown paths also reach dispatch and are recorded
  // before they get their 404.
  server.Get(".*", dispatch);
  server.Post(".*", dispatch);
  server.Put(".*", dispatch);
  server.Delete(".*", dispatch);
  server.Patch(".*", dispatch);
  server.Options(".*", dispatch);

  int port = static_cast<int>(g_cfg.port);
  // With port 0 the number the system chose is stored in port, while g_cfg.port stays 0; the log
  // lines below must use port.
  bool bound = port == 0 ? (port = server.bind_to_any_port(g_cfg.host)) > 0
                         : server.bind_to_port(g_cfg.host, port);
  if (!bound) {
    log_line("main: couldn't bind HTTP server socket, hostname: " + g_cfg.host +
             ", port: " + std::to_string(g_cfg.port));
    std::_Exit(1);
  }
  // Logged after binding, so a test that asked for port 0 can read the real number here.
  log_line("main: HTTP server is listening, hostname: " + g_cfg.host + ", port: " + std::to_string(port) +
           ", http threads: " + std::to_string(CPPHTTPLIB_THREAD_POOL_COUNT));
  auto start = Clock::now();
  // The load time counts from the bound port, so clients can connect and see the 503 phase.
  g_ready_at = start + std::chrono::milliseconds(g_cfg.load_ms);
  // listen_after_bind blocks until stop(), hence the extra thread. The reference to server holds
  // because the thread is joined before main returns.
  std::thread listener([&server] { server.listen_after_bind(); });

  if (!g_cfg.openai) {
    log_line("main: loading model");
    log_line("srv    load_model: loading model '" + g_cfg.model + "'");
  }
  // Starting as true in openai mode skips the whole loading branch, so the failure and never-ready
  // settings have no effect there.
  bool announced = g_cfg.openai;
  while (true) {
    if (!announced && Clock::now() >= g_ready_at) {
      // Tested before never_ready, so a run with both settings fails once the load time is over.
      if (!g_cfg.start_fail.empty()) {
        print_failure_lines();
        die();
      }
      // With never_ready set, nothing changes here: the branch is entered again each round and the
      // 503 answers go on.
      if (!g_cfg.never_ready) {
        log_line("main: model loaded");
        log_line("main: server is listening on http://" + g_cfg.host + ":" + std::to_string(port) +
                 " - starting the main loop");
        log_line("srv  update_slots: all slots are idle");
        // Set after the log lines, so a client that gets its first 200 from /health can count on
        // the "model loaded" lines being out.
        g_ready = true;
        announced = true;
      }
    }
    // 20 ms is the loop's step: the end of loading and a lost parent are noticed with about that
    // much delay, while a stop signal ends the wait at once.
    timespec wait{0, 20 * 1000 * 1000};
    int sig = sigtimedwait(&stop_signals, nullptr, &wait);
    if (sig == SIGTERM || sig == SIGINT) {
      log_line("srv    operator(): operator(): cleaning up before exit...");
      break;
    }
    // A changed parent id means the starting process has ended; without this check, engines of an
    // aborted test would keep running and hold their ports.
    if (::getppid() != parent) {
      log_line("fake-llama-server: the process that started it is gone; stopping");
      break;
    }
  }
  // Makes listen_after_bind return, so it has to come before the join, which would otherwise wait
  // forever.
  server.stop();
  listener.join();
  return 0;
}
