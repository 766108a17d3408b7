/*
 * Builds the hub's requests in one place and carries out its two kinds of GET. Both get_whole and
 * get_stream start from hub_request, which demands HTTPS and copies the current test route under
 * the mutex, so a change of route affects only requests built after it. get_whole also sorts the
 * client's many ways of ending into the three troubles its callers tell apart.
 */
#include "models/hub_http.h"

#include <cstdlib>
#include <mutex>

namespace tovrin::models::hub {
namespace {

std::mutex route_mutex;
std::optional<TestRoute> test_route;

platform::http::Request hub_request(const std::string& url, long timeout_ms) {
  platform::http::Request request(url, timeout_ms);
  request.https_only = true;
  // The hub sends its files from other hosts.
  request.redirects = platform::http::Redirects::any;
  std::lock_guard lock(route_mutex);
  request.route = test_route;
  return request;
}

}  // namespace

std::string_view host_name() {
  std::string_view base = base_address;
  if (base.starts_with("https://")) base.remove_prefix(8);
  return base;
}

void set_test_route(std::optional<TestRoute> route) {
  std::lock_guard lock(route_mutex);
  test_route = std::move(route);
}

void route_from_environment() {
  const char* value = std::getenv(test_route_env);
  if (!value) return;
  std::string_view text(value);
  auto colon = text.find(':');
  // The first colon splits the text, so "8443:/tmp/ca.pem" gives port 8443 and the file path may
  // itself contain colons. Both sides must be non-empty.
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size()) return;
  unsigned port = 0;
  for (char c : text.substr(0, colon)) {
    // Testing the port before it grows keeps it from overflowing: at most 65535 enters the next
    // step, which gives no more than 655359. The range check after the loop refuses that.
    if (c < '0' || c > '9' || port > 65535) return;
    port = port * 10 + static_cast<unsigned>(c - '0');
  }
  if (port == 0 || port > 65535) return;
  set_test_route(TestRoute{std::string(text.substr(colon + 1)), static_cast<std::uint16_t>(port)});
}

WholeResult get_whole(const std::string& url, long timeout_ms, std::size_t max_body) {
  using platform::http::End;
  platform::http::Request request = hub_request(url, timeout_ms);
  request.max_body = max_body;
  auto got = platform::http::fetch(request);
  WholeResult out;
  if (got) {
    out.answer = std::move(*got);
    return out;
  }
  Trouble trouble = Trouble::no_answer;
  // A time-out while the body is being read stays no_answer, so hf_get reports it as unreachable
  // and logs it.
  if (got.error().end == End::refused_redirect)
    trouble = Trouble::insecure_redirect;
  else if ((got.error().end == End::read_error || got.error().end == End::ended_early) && !got.error().timed_out)
    trouble = Trouble::body;  // the server answered, but its body broke off or is too long
  out.failure = Failure{trouble, std::move(got.error().text)};
  return out;
}

StreamEnd get_stream(const std::string& url, long timeout_seconds, std::size_t chunk_bytes, const Stream& stream) {
  platform::http::Request request = hub_request(url, timeout_seconds * 1000);
  request.read_size = chunk_bytes;
  return platform::http::send(request, stream).end;
}

}  // namespace tovrin::models::hub
