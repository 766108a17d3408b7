// The ready-made checks: one short connection to a preset's server, and for
// Home Assistant its address, version, tool endpoint and context snapshot.
#include "mcp/checks.h"

#include <fmt/format.h>

#include "core/config.h"
#include "core/json_read.h"
#include "core/record.h"
#include "core/text.h"
#include "mcp/presets.h"
#include "netlog/netlog.h"
#include "platform/http_client.h"
#include "platform/url.h"

namespace tovrin::mcp {

namespace {

constexpr std::string_view example_address = "http://homeassistant.local:8123";
// Limits for the version request alone: six seconds to connect, then fifteen of silence.
constexpr long version_connect_ms = 6'000;
constexpr long version_read_ms = 15'000;
// Far above any real /api/config answer.
constexpr std::size_t max_config_body = 1u << 20;

// Decodes one UTF-8 sequence at `at`; a byte that starts none counts as one
// character of its own (never white space).
char32_t next_char(std::string_view s, std::size_t& at) {
  // The leading bits give the length. For the bytes C3 A9, C3 shifted by 5 is 6, so the length is
  // 2; the mask 1F leaves 3, and 3 shifted by 6 joined with 29 gives E9, "é". The caller must pass
  // an offset inside the text.
  unsigned char b = static_cast<unsigned char>(s[at]);
  int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  // Also taken when a sequence is cut off by the end of the text. Every path moves the offset by
  // at least one, which is what lets the callers' loops end.
  if (len == 0 || at + len > s.size()) {
    ++at;
    return 0xFFFD;
  }
  char32_t c = len == 1 ? b : b & (0x7F >> len);
  for (int i = 1; i < len; ++i) {
    unsigned char n = static_cast<unsigned char>(s[at + i]);
    // Only the first byte of a broken sequence is used up, so the byte that broke it is read again
    // on its own: C3 41 gives the replacement character and then "A".
    if ((n & 0xC0) != 0x80) {
      ++at;
      return 0xFFFD;
    }
    c = (c << 6) | (n & 0x3F);
  }
  at += len;
  return c;
}

bool has_white_space(std::string_view s) {
  for (std::size_t at = 0; at < s.size();)
    if (text::is_white_space(next_char(s, at))) return true;
  return false;
}

// The first `n` characters of `s`.
std::string first_chars(std::string_view s, std::size_t n) {
  std::size_t at = 0;
  // A shorter text comes back whole, and the cut falls between characters because the offset moves
  // only by what next_char has read.
  for (std::size_t count = 0; count < n && at < s.size(); ++count) next_char(s, at);
  return std::string(s.substr(0, at));
}

std::string plural(std::size_t n) { return n == 1 ? "" : "s"; }

bool is_status(const McpError& e, std::uint16_t a, std::uint16_t b) {
  return e.kind == McpError::Kind::HttpStatus && (e.status == a || e.status == b);
}

// ------------------------------------------------------------ /api/config

struct ConfigAnswer {
  // False only when the fetch itself failed. A reply with status 500 is still an answer, and
  // check_hass_version judges it by its status.
  bool answered = false;
  std::string failure;  // when not answered
  long status = 0;
  std::string body;
};

// The length 3 is spelled out because the set contains a zero byte, at which a plain literal would
// end.
bool splits_request_line(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != s.npos; }

// One GET through the one HTTP client, without proxy. Redirects are
// followed only to the same scheme, host and port, so the token never goes
// to another address; any other redirect is the answer.
ConfigAnswer get_config(const std::string& url, const std::string& token) {
  platform::http::Request request(url, 0);
  request.proxy = false;
  request.connect_ms = version_connect_ms;
  request.silence_ms = version_read_ms;
  request.max_body = max_config_body;
  request.headers.push_back("User-Agent: Tovrin/" + std::string(config::version));
  // A token that would split the request is not sent; the server then
  // refuses the request as it would a wrong token.
  if (!splits_request_line(token)) request.headers.push_back("Authorization: Bearer " + token);
  request.headers.push_back("Accept: application/json");
  auto reply = platform::http::fetch(request);
  if (!reply) return {false, reply.error().text, 0, {}};
  return {true, {}, reply->status, std::move(reply->body)};
}

// The year and month of a version text, when both read.
std::optional<std::pair<unsigned long, unsigned long>> year_and_month(std::string_view version) {
  // "2025.2.3" gives 2025 and 2, and so does "2025.2b1", since the month is read up to its first
  // non-digit. A text without a dot, or without a digit right after it, gives nothing.
  std::string_view v = text::trim(version);
  std::size_t dot = v.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view year_text = v.substr(0, dot);
  std::string_view rest = v.substr(dot + 1);
  std::string_view month_text = rest.substr(0, rest.find('.'));
  if (year_text.starts_with('+')) year_text.remove_prefix(1);
  auto number = [](std::string_view digits) -> std::optional<unsigned long> {
    // Nine digits at most, so the sum stays within unsigned long even where that has 32 bits.
    if (digits.empty() || digits.size() > 9) return std::nullopt;
    unsigned long n = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + static_cast<unsigned long>(c - '0');
    }
    return n;
  };
  std::size_t digits = 0;
  while (digits < month_text.size() && month_text[digits] >= '0' && month_text[digits] <= '9') ++digits;
  auto year = number(year_text);
  auto month = number(month_text.substr(0, digits));
  if (!year || !month) return std::nullopt;
  return std::pair{*year, *month};
}

}  // namespace

Json to_json(const PresetCheck& check) {
  using record::or_null;
  return record::fields({{"summary", check.summary},
                         {"tools", check.tools},
                         {"version", or_null(check.version)},
                         {"exposed", or_null(check.exposed)},
                         {"hint", or_null(check.hint)}});
}

// Each kind uses its own fields: host and detail for NoAnswer and NotHomeAssistant, host for
// TokenRefused, version for TooOld and NoMcpServer, detail as it stands for ConnectFailed.
// check_hass_version fills just those, so a message that needs another field needs a change there
// too.
std::string HassCheckError::text() const {
  switch (kind) {
    case Kind::NoAnswer:
      return fmt::format(
          "Nothing answered at {} ({}). Check that Home Assistant is running, that this computer is on the same "
          "network, and that the address is the one you use in the browser.",
          host, detail);
    case Kind::TokenRefused:
      return fmt::format(
          "{} did not accept that token. Make a new long-lived access token in Home Assistant under your profile, "
          "Security, and paste the whole of it.",
          host);
    case Kind::NotHomeAssistant:
      return fmt::format(
          "{} answered, but not as Home Assistant ({}). Check the address and the port; Home Assistant itself "
          "listens on 8123.",
          host, detail);
    case Kind::TooOld:
      return fmt::format(
          "Home Assistant {} is too old for this: its Model Context Protocol Server integration arrived in 2025.2. "
          "Update Home Assistant, then try again.",
          version);
    case Kind::NoMcpServer:
      return fmt::format(
          "Home Assistant {} answered, but its Model Context Protocol Server integration is not set up. In Home "
          "Assistant open Settings, Devices and services, Add integration, and add \"Model Context Protocol "
          "Server\". Then try again.",
          version);
    case Kind::ConnectFailed:
      return detail;
  }
  return detail;
}

Result<std::string> check_hass_address(std::string_view input) {
  std::string_view s = text::trim(input);
  while (s.ends_with('/')) s.remove_suffix(1);
  if (s.empty()) return fail(fmt::format("Enter the address of your Home Assistant, such as {}.", example_address));
  std::string scheme = "http";
  std::string_view rest = s;
  if (auto sep = s.find("://"); sep != std::string_view::npos) {
    scheme = text::lower_ascii(s.substr(0, sep));
    if (scheme != "http" && scheme != "https")
      return fail(fmt::format("{}:// is not an address Home Assistant answers on; use http:// or https://.", scheme));
    rest = s.substr(sep + 3);
  }
  // Read as curl reads it, which is where the token goes; a backslash, or a
  // rest that begins with a slash (curl would take the path for the host),
  // is no address.
  auto url = platform::Url::parse(scheme + "://" + std::string(rest));
  if (!url || rest.starts_with('/') || rest.find('\\') != std::string_view::npos || has_white_space(url->host()))
    return fail(fmt::format("'{}' is not an address; try {} or the IP address of the machine running Home Assistant.",
                            input, example_address));
  if (!url->credentials().empty())
    return fail("Leave user names and passwords out of the address; the access token is what signs in.");
  std::string host = url->host_text();
  // The two texts are equal when no port was written. Only http then gets the Home Assistant port;
  // an https address keeps its scheme's own default.
  if (host == url->host() && scheme == "http") host += fmt::format(":{}", HOME_ASSISTANT_PORT);
  return scheme + "://" + host;
}

// A version that cannot be read, or whose year or month is out of range, does not count as too
// old; the tool endpoint then decides. "2024.12" and "2025.1" are too old, "2025.2" is not, and
// "2025.13" is left to the endpoint.
bool hass_version_too_old(std::string_view version) {
  auto ym = year_and_month(version);
  if (!ym) return false;
  auto [year, month] = *ym;
  if (year < 2000 || year > 2199 || month < 1 || month > 12) return false;
  return year < 2025 || (year == 2025 && month == 1);
}

// Hands back a connection with its tools already listed and stamped. Entries that start a program
// are refused, since this opens only the two HTTP transports.
McpResult<std::unique_ptr<McpConnection>> open_remote_server(const McpServerEntry& entry) {
  auto headers = build_entry_headers(entry);
  if (entry.is_program()) return std::unexpected(McpError::message("not a remote server"));
  auto opened = entry.transport.kind == EntryKind::sse ? open_sse_transport(entry.name, entry.transport.url, headers)
                                                       : open_streamable_http(entry.name, entry.transport.url, headers);
  if (!opened) return std::unexpected(opened.error());
  McpConnection& c = **opened;
  if (Status listed = list_mcp_tools(c); !listed) {
    // The connection is open by now, so it is closed before the error leaves. The new error takes
    // over only the text, so check_hass_version does not see a status in it and does not try the
    // other transport.
    close_mcp_connection(c);
    return std::unexpected(McpError::message(listed.error()));
  }
  // Computed from the entry, so all tools of one server share it. Stored approvals are matched
  // against this value.
  std::string fingerprint = server_fingerprint(entry);
  for (McpTool& tool : c.tools) tool.fingerprint = fingerprint;
  return opened;
}

namespace {

// Builds an entry in memory, so the check can use open_remote_server without anything being saved.
// A header name given twice keeps its last value.
McpServerEntry hass_entry(EntryKind kind, const std::string& url,
                          const std::vector<std::pair<std::string, std::string>>& headers) {
  McpServerEntry entry;
  entry.name = "home-assistant";
  entry.transport.kind = kind;
  entry.transport.url = url;
  for (auto& [name, value] : headers) entry.transport.headers[name] = value;
  return entry;
}

}  // namespace

McpResult<std::unique_ptr<McpConnection>> open_hass_event_stream(
    const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers) {
  return open_remote_server(hass_entry(EntryKind::sse, url, headers));
}

// Only a failed request is an error. A reply without text parts gives an empty string, which
// check_hass_version treats like a missing snapshot.
McpResult<std::string> read_hass_context_snapshot(McpConnection& connection) {
  auto result =
      mcp_request(connection, "resources/read", Value{{"uri", "homeassistant://assist/context-snapshot"}});
  if (!result) return std::unexpected(result.error());
  std::vector<std::string> texts;
  if (result->is_object())
    if (auto contents = result->find("contents"); contents != result->end() && contents->is_array())
      for (const Value& item : *contents)
        if (item.is_object())
          if (auto t = item.find("text"); t != item.end() && t->is_string()) texts.push_back(t->get<std::string>());
  return text::join(texts, "\n");
}

// Goes from the cheapest question to the dearest: one GET tests address, token and version, and
// only then is the tool endpoint opened. Each failure returns at once with the kind that tells the
// household what to put right.
std::expected<HassReport, HassCheckError> check_hass_version(const std::string& base, const std::string& token) {
  using Kind = HassCheckError::Kind;
  const std::string host = url_host_text(base);
  const std::string config_url = base + "/api/config";
  // Logged before the request goes out, so an attempt that nobody answers is in the log too.
  netlog::netlog_record(config_url, "Home Assistant: version check", 0);
  ConfigAnswer answer = get_config(config_url, token);
  if (!answer.answered) return std::unexpected(HassCheckError{Kind::NoAnswer, host, answer.failure, {}});
  // Must come before the general test for 400 and above, or a wrong token would be reported as an
  // address that is not Home Assistant.
  if (answer.status == 401 || answer.status == 403)
    return std::unexpected(HassCheckError{Kind::TokenRefused, host, {}, {}});
  if (answer.status >= 400)
    return std::unexpected(HassCheckError{Kind::NotHomeAssistant, host, fmt::format("HTTP {}", answer.status), {}});
  auto parsed = json_read::parse_strict(answer.body);
  if (!parsed)
    return std::unexpected(HassCheckError{Kind::NotHomeAssistant, host,
                                          "it did not answer with JSON: " + text::scrub_utf8(parsed.error().text()), {}});
  auto version_it = parsed->is_object() ? parsed->find("version") : parsed->end();
  // A JSON list or number ends here as well, with the same message as an object that lacks a
  // version.
  if (!parsed->is_object() || version_it == parsed->end() || !version_it->is_string())
    return std::unexpected(HassCheckError{Kind::NotHomeAssistant, host, "its answer had no version in it", {}});
  HassReport report;
  report.base = base;
  report.version = version_it->get<std::string>();
  if (auto loc = parsed->find("location_name"); loc != parsed->end() && loc->is_string())
    if (const auto& name = loc->get_ref<const std::string&>(); !name.empty()) report.location = name;
  // Decided before the tool endpoint is tried. An old installation could otherwise end with the
  // advice to add an integration it does not offer.
  if (hass_version_too_old(report.version))
    return std::unexpected(HassCheckError{Kind::TooOld, {}, {}, report.version});

  std::vector<std::pair<std::string, std::string>> headers = {{"Authorization", "Bearer " + token}};
  const std::string mcp_url = base + "/api/mcp";
  auto opened = open_remote_server(hass_entry(EntryKind::http, mcp_url, headers));
  report.transport = "http";
  if (!opened) {
    // This refers into `opened`, so it must not be read once `opened` is assigned again; the event
    // stream branch reads the new error instead.
    const McpError& first = opened.error();
    // 404 or 405 suggests that this path does not serve the protocol, so the event stream path is
    // tried. Only when that answers the same way is the integration reported as missing; other
    // failures there are passed on as connection trouble.
    if (is_status(first, 404, 405)) {
      const std::string sse_url = base + "/mcp_server/sse";
      opened = open_hass_event_stream(sse_url, headers);
      if (!opened) {
        if (is_status(opened.error(), 404, 405))
          return std::unexpected(HassCheckError{Kind::NoMcpServer, {}, {}, report.version});
        return std::unexpected(HassCheckError{
            Kind::ConnectFailed, {}, describe_http_failure(opened.error(), "home-assistant", sse_url), {}});
      }
      report.transport = "sse";
    } else if (is_status(first, 401, 403)) {
      return std::unexpected(HassCheckError{Kind::TokenRefused, host, {}, {}});
    } else {
      return std::unexpected(
          HassCheckError{Kind::ConnectFailed, {}, describe_http_failure(first, "home-assistant", mcp_url), {}});
    }
  }
  McpConnection& c = **opened;
  for (const McpTool& tool : c.tools) report.tools.push_back(tool.name);
  // The snapshot is an extra: if reading it fails, the report goes out without it and the check
  // still succeeds.
  if (auto snapshot = read_hass_context_snapshot(c)) {
    std::string cut = first_chars(*snapshot, SNAPSHOT_LIMIT);
    // A snapshot of nothing but white space is left out, so the page can tell "nothing exposed"
    // from a real text.
    if (!text::trim(cut).empty()) report.snapshot = std::move(cut);
  }
  // The returns above happen without an open connection, so this is the one place that has to
  // close it. The report holds copies of the tool names and does not depend on the connection.
  close_mcp_connection(c);
  return report;
}

Result<PresetCheck> preset_check(std::string_view id) {
  const Preset* p = find_preset(id);
  if (!p) return fail(fmt::format("no preset called '{}'", id));
  TOVRIN_TRY(entries, read_mcp_json());
  auto entry = std::find_if(entries.begin(), entries.end(), [&](const McpServerEntry& e) { return e.name == id; });
  if (entry == entries.end()) return fail(fmt::format("{} is not turned on", p->title));
  // Stands before both ways of connecting, because opening a program's entry already starts it.
  if (!is_server_approved(*entry))
    return fail(fmt::format(
        "{} is waiting for your approval, so Tovrin did not open it. Allow it in Workshop > Tools, then check it "
        "again.",
        p->title));

  PresetCheck check;
  if (p->kind != PresetKind::AddressServer) {
    TOVRIN_TRY(connection, connect_mcp_server(*entry));
    std::string label(text::trim(connection->server_name + " " + connection->server_version));
    // A server that gives no name is shown under the preset's title; otherwise its version alone
    // would become the label. The trim above removes the space left when only the version is
    // empty.
    if (connection->server_name.empty()) label = p->title;
    for (const McpTool& tool : connection->tools) check.tools.push_back(tool.name);
    std::size_t count = check.tools.size();
    // One tool reads "offers 1 tool", none reads "offers 0 tools".
    check.summary = fmt::format("{} started and offers {} tool{}.", label, count, plural(count));
    close_mcp_connection(*connection);
    return check;
  }

  TOVRIN_TRY(again, read_mcp_json());
  std::optional<std::string> base;
  for (const McpServerEntry& e : again)
    if (e.name == id) {
      // A program entry, or an address that check_hass_address refuses, leaves the base empty and
      // ends in the message below. Only the first entry with this id is looked at.
      if (!e.is_program())
        if (auto checked = check_hass_address(e.transport.url)) base = *checked;
      break;
    }
  if (!base) return fail("the Home Assistant entry has no address");
  TOVRIN_TRY(token, keychain_token(std::string(id)));
  // The keychain can be read without trouble and still hold no token, so this is a separate case
  // from a failed read.
  if (!token) return fail("no token is kept for Home Assistant; turn it off and on again with a token");
  auto report = check_hass_version(*base, *token);
  if (!report) return fail(report.error().text());
  // With a location the text runs like "Home Assistant 2025.3.1 (Home) at ... answered with 12
  // tools."; without one the brackets drop out together with their leading space.
  check.summary = fmt::format("Home Assistant {}{} at {} answered with {} tool{}.", report->version,
                              report->location ? " (" + *report->location + ")" : std::string(),
                              url_host_text(report->base), report->tools.size(), plural(report->tools.size()));
  check.tools = report->tools;
  check.version = report->version;
  check.exposed = report->snapshot;
  check.hint = "Only what you have exposed to Assist is reachable here. If a device is missing, expose it in Home "
               "Assistant under Settings, Voice assistants, Expose.";
  return check;
}

}  // namespace tovrin::mcp
