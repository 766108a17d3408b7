/*
 * Decides who may use the control port and carries questions from the host to whoever drives it.
 * ask stores a numbered description with a promise and blocks; a GET of pending lists what waits,
 * and a POST of answer fulfils the promise so that ask returns. One mutex guards the waiting
 * dialogs, the next number and the closed flag. The actions are looked up without it, so install
 * has to come before the first request.
 */
#include "platform/control.h"

#include <openssl/crypto.h>

#include <algorithm>

#include "core/json_read.h"

namespace tovrin::platform {

bool same_secret(std::string_view a, std::string_view b) {
  // The sizes must match first, since CRYPTO_memcmp reads the same number of bytes from both.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string bearer_token(const HttpRequest& req) {
  std::string auth = req.header("Authorization");
  return auth.starts_with("Bearer ") ? auth.substr(7) : std::string();
}

bool loopback_request(const HttpRequest& req, int port) {
  std::string p = ":" + std::to_string(port);
  std::string host = req.header("Host");
  // The port counts as well as the name: with port 8080, a Host of localhost:9090 is refused.
  if (host != "127.0.0.1" + p && host != "localhost" + p) return false;
  if (req.has_header("Origin")) {
    std::string origin = req.header("Origin");
    if (origin != "http://127.0.0.1" + p && origin != "http://localhost" + p) return false;
  }
  return true;
}

bool ControlChannel::authorised(const HttpRequest& req) const {
  // Without the enabled check, a request with no token would match an empty key.
  return enabled() && same_secret(bearer_token(req), key_);
}

Json ControlChannel::ask(Json description) {
  // Nobody can answer without the control key: the dialog is not shown.
  if (!enabled()) return nullptr;
  std::future<Json> answer;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return nullptr;
    int id = next_id_++;
    description["id"] = id;
    auto& slot = pending_[id];
    slot.description = std::move(description);
    answer = slot.answer.get_future();
  }
  cv_.notify_all();
  // Waits outside the lock, which the answer action and close() need in order to end the wait.
  return answer.get();
}

void ControlChannel::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  for (auto& [id, p] : pending_) p.answer.set_value(nullptr);
  pending_.clear();
  cv_.notify_all();
}

void ControlChannel::install(std::map<std::string, Action> actions) {
  actions["answer"] = [this](const Json& body) -> Result<Json> {
    std::lock_guard lock(mutex_);
    // Numbers start at 1, so a body without an id looks up -1 and finds nothing.
    auto it = pending_.find(body.value("id", -1));
    if (it == pending_.end()) return fail("no such dialog");
    it->second.answer.set_value(body.contains("answer") ? body["answer"] : Json());
    pending_.erase(it);
    return nullptr;
  };
  actions_ = std::move(actions);
}

bool ControlChannel::answer(const HttpRequest& req, HttpResponse& res) {
  auto reply = [&](int status, const Json& body) {
    res.status = status;
    res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
    return true;
  };
  constexpr std::string_view prefix = "/__shell/control/";
  if (!req.path.starts_with(prefix)) return false;
  std::string action = req.path.substr(prefix.size());
  if (req.method == "GET" && action == "pending") {
    auto wait = req.param("wait");
    int wait_ms = wait ? std::atoi(wait->c_str()) : 0;
    std::unique_lock lock(mutex_);
    // Returns early once a dialog waits; otherwise the reply is an empty array after wait_ms, or
    // at once for 0.
    cv_.wait_for(lock, std::chrono::milliseconds(wait_ms), [&] { return !pending_.empty(); });
    Json out = Json::array();
    for (auto& [id, p] : pending_) out.push_back(p.description);
    return reply(200, out);
  }
  bool named = !action.empty() && std::all_of(action.begin(), action.end(), [](char c) { return c >= 'a' && c <= 'z'; });
  if (req.method != "POST" || !named) return false;
  auto body = json_read::parse_strict(req.body.empty() ? "{}" : req.body);
  if (!body) return reply(400, Json("the body is not a JSON object: " + body.error().text()));
  if (!body->is_object()) return reply(400, Json("the body is not a JSON object"));
  auto it = actions_.find(action);
  if (it == actions_.end()) return reply(404, Json("unknown control action " + action));
  auto out = it->second(*body);
  return out ? reply(200, *out) : reply(404, Json(out.error()));
}

}  // namespace tovrin::platform
