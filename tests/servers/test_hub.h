// A stand-in for the model hub: an HTTPS server on 127.0.0.1 with a
// certificate from a certificate authority made when it starts, answering
// the JSON interface (search, one repository, file tree) and file downloads
// from a table of routes, each with its own behaviour (status, redirect,
// short, slow or oversized body, no length). Every request is recorded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tovrin::testing {

struct HubRoute {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;                           // served as it is, unless `disk` is set
  std::optional<std::filesystem::path> disk;  // a file on disk served in pieces
  std::optional<std::string> redirect_to;     // answered with 302 and this Location
  // Body behaviour.
  std::optional<std::size_t> cut_after;       // close the connection after this many body bytes
  bool chunked = false;                       // no Content-Length: chunked transfer
  int chunk_delay_ms = 0;                     // wait before each piece
  std::size_t piece_bytes = 262'144;
};

struct HubRequest {
  std::string method;
  std::string target;  // as sent: path and query, still encoded
  std::multimap<std::string, std::string> headers;
};

class TestHub {
 public:
  // `host_names` go into the certificate (127.0.0.1 always does).
  explicit TestHub(std::vector<std::string> host_names);
  ~TestHub();
  TestHub(const TestHub&) = delete;
  TestHub& operator=(const TestHub&) = delete;

  std::uint16_t port() const { return port_; }
  // The certificate authority the client must trust (PEM).
  const std::filesystem::path& ca_file() const { return ca_file_; }
  // A plain-HTTP server on 127.0.0.1 for redirects that leave HTTPS; it
  // records the requests it gets and answers 200 "plain".
  std::uint16_t plain_port() const { return plain_port_; }

  // The route for a path as sent (without the query), replacing any earlier.
  void route(const std::string& path, HubRoute r);
  std::vector<HubRequest> requests() const;
  std::vector<HubRequest> plain_requests() const;
  void clear_requests();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
  std::uint16_t plain_port_ = 0;
  std::filesystem::path dir_;
  std::filesystem::path ca_file_;
};

// The SHA-256 of `data` as 64 lower-case hexadecimal digits.
std::string sha256_hex(const std::string& data);

}  // namespace tovrin::testing
