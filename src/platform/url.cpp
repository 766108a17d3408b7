/*
 * Loads an address into a CURLU handle and copies its parts into a Url. The operations that derive
 * another address (resolve, without_credentials, with_credentials) load the text into a fresh
 * handle, change it there and read it back, so joining and encoding are left to curl. safe_for and
 * is_loopback work from the stored fields alone.
 */
#include "platform/url.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <memory>

#include "core/text.h"

namespace tovrin::platform {
namespace {

using Handle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// Lets curl accept schemes it does not support itself; such an address may have no known port.
constexpr unsigned read_flags = CURLU_NON_SUPPORT_SCHEME;

Handle handle_for(std::string_view text) {
  Handle url(curl_url(), curl_url_cleanup);
  if (url && curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), read_flags) != CURLUE_OK) url.reset();
  return url;
}

// The string belongs to curl, so it is copied and freed here; an absent part comes back as an
// error code and so as nothing.
std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned flags = 0) {
  char* raw = nullptr;
  if (curl_url_get(url, which, &raw, flags) != CURLUE_OK || !raw) return std::nullopt;
  std::string out(raw);
  curl_free(raw);
  return out;
}

std::string text_of(CURLU* url) { return part(url, CURLUPART_URL).value_or(""); }

}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
  Handle url = handle_for(text);
  if (!url) return std::nullopt;
  Url out;
  auto host = part(url.get(), CURLUPART_HOST);
  auto scheme = part(url.get(), CURLUPART_SCHEME);
  if (!host || host->empty() || !scheme) return std::nullopt;
  // An address written without a path keeps that form (curl adds "/",
  // which it sends in both cases).
  out.bare_ = !part(url.get(), CURLUPART_QUERY) && !part(url.get(), CURLUPART_FRAGMENT) && !text.ends_with('/') &&
              part(url.get(), CURLUPART_PATH) == "/";
  // written reads bare_, so bare_ has to be set before this.
  out.text_ = out.written(text_of(url.get()));
  out.scheme_ = text::lower_ascii(*scheme);
  out.host_ = std::move(*host);
  out.path_ = part(url.get(), CURLUPART_PATH).value_or("/");
  auto written = part(url.get(), CURLUPART_PORT);
  // A written port wins, else the scheme's own, such as 443 for https; with neither, port_ stays
  // 0. curl refuses ports above 65535, so the cast below loses nothing.
  auto port = written ? written : part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  out.port_written_ = written.has_value();
  if (port) out.port_ = static_cast<std::uint16_t>(std::stoul(*port));
  auto user = part(url.get(), CURLUPART_USER);
  auto password = part(url.get(), CURLUPART_PASSWORD);
  if (user || password) out.credentials_ = user.value_or("") + (password ? ":" + *password : "");
  return out;
}

std::optional<Url> Url::resolve(std::string_view reference) const {
  Handle url = handle_for(text_);
  // Setting a URL on a handle that already holds one makes curl resolve a relative reference
  // against it.
  if (!url || curl_url_set(url.get(), CURLUPART_URL, std::string(reference).c_str(), read_flags) != CURLUE_OK)
    return std::nullopt;
  return parse(text_of(url.get()));
}

Origin Url::origin() const { return Origin{scheme_, text::lower_ascii(host_), port_}; }

std::string Url::host_text() const { return port_written_ ? host_ + ":" + std::to_string(port_) : host_; }

std::string Url::written(std::string curl_text) const {
  if (bare_ && curl_text.ends_with('/')) curl_text.pop_back();
  return curl_text;
}

std::string Url::without_credentials() const {
  Handle url = handle_for(text_);
  if (!url) return {};
  // A null value removes the part from the handle.
  curl_url_set(url.get(), CURLUPART_USER, nullptr, 0);
  curl_url_set(url.get(), CURLUPART_PASSWORD, nullptr, 0);
  return written(text_of(url.get()));
}

std::string Url::with_credentials(std::string_view userinfo) const {
  // Starting from the stripped address keeps an old password from staying behind when userinfo
  // names only a user.
  Handle url = handle_for(without_credentials());
  if (!url) return {};
  // Taken as written: its ":" stays the one between user and password.
  curl_url_set(url.get(), CURLUPART_USER, std::string(userinfo).c_str(), 0);
  return written(text_of(url.get()));
}

bool Url::safe_for(const Url& entry) const {
  // The origin includes the effective port, so https with and without :443 match, while http and
  // https do not.
  return credentials_.empty() && text_.find('\\') == std::string::npos && origin() == entry.origin();
}

bool Url::is_loopback() const {
  std::string host = text::lower_ascii(host_);
  // inet_pton takes no brackets, so [::1] is tried as ::1.
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  if (host == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

namespace {
constexpr std::string_view unreadable = "an address Tovrin could not read";
}  // namespace

std::string shown_host(std::string_view address) {
  auto url = Url::parse(address);
  return url ? url->host_text() : std::string(unreadable);
}

std::string shown_address(std::string_view address) {
  auto url = Url::parse(address);
  if (!url) return std::string(unreadable);
  // Without credentials the address is shown exactly as given, not in curl's form.
  return url->credentials().empty() ? std::string(address) : url->without_credentials();
}

}  // namespace tovrin::platform
