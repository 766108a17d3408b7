// Web addresses as curl itself reads them (its URL parser, CURLU), so that
// what the application decides about an address is what curl then sends to:
// the scheme, host and port that say where bytes go, the host the household
// reads in messages and on the Network screen, and any user name and password
// written into it. Every address check goes through this type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovrin::platform {

// Where bytes go: two addresses with the same origin reach the same server.
struct Origin {
  std::string scheme;      // lower case
  std::string host;        // lower case; an IPv6 address in brackets
  std::uint16_t port = 0;  // as written, or the scheme's own (0 when it has none)
  bool operator==(const Origin&) const = default;
};

class Url {
 public:
  // An absolute address with a host, after curl's own normalisation
  // (numeric IPv4 forms, percent-encoded hosts, dot segments); nothing for
  // text curl cannot read so.
  static std::optional<Url> parse(std::string_view text);

  // `reference` read against this address as curl reads a redirect's
  // Location: an absolute address, or one relative to this one.
  std::optional<Url> resolve(std::string_view reference) const;

  // The whole address in curl's form: what a request to it sends (without
  // the "/" curl adds to an address written without a path).
  const std::string& text() const { return text_; }
  const std::string& scheme() const { return scheme_; }
  // As written, but for curl's normalisation; an IPv6 address in brackets.
  const std::string& host() const { return host_; }
  std::uint16_t port() const { return port_; }
  const std::string& path() const { return path_; }
  Origin origin() const;

  // The host, and ":port" when the address writes one: the address as the
  // household reads it in a message.
  std::string host_text() const;

  // "user" or "user:password" as written; empty when it carries none.
  const std::string& credentials() const { return credentials_; }
  // The address without its user name and password.
  std::string without_credentials() const;
  // The address with `userinfo` ("user" or "user:password", encoded as in an
  // address) written before its host.
  std::string with_credentials(std::string_view userinfo) const;

  // Whether a secret meant for `entry` may go here: the same origin, no user
  // name or password, and no backslash anywhere (which other readers of
  // addresses take for a slash, so they would see another host).
  bool safe_for(const Url& entry) const;

  // localhost, 127.x.x.x or ::1.
  bool is_loopback() const;

 private:
  std::string written(std::string curl_text) const;

  std::string text_, scheme_, host_, path_, credentials_;
  std::uint16_t port_ = 0;
  bool port_written_ = false;
  bool bare_ = false;
};

// What the household reads of an address: its host text, or the whole
// address without user name and password; "an address Tovrin could not
// read" for text curl cannot read (which then never reaches a server).
std::string shown_host(std::string_view address);
std::string shown_address(std::string_view address);

}  // namespace tovrin::platform
