/*
 * Runs an HTTPS server and a plain HTTP server on loopback ports, each on its own thread. The
 * HTTPS certificate is signed by an authority made on the spot, whose certificate is written to a
 * temporary directory so that a client can be told to trust it. Each GET is recorded; on the HTTPS
 * side its path then selects a route, which decides the reply's status, body, pace and where it
 * breaks off. Routes and recorded requests are shared with the test under one mutex.
 */
#include "test_hub.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>

namespace tovrin::testing {
namespace fs = std::filesystem;
namespace {

// The caller owns the key and frees it.
EVP_PKEY* new_key() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (!key) throw std::runtime_error("test hub: could not make a key");
  return key;
}

// The context gives OpenSSL both certificates, because values such as "hash" and "keyid:always"
// are computed from their keys and identifiers. For a self-signed certificate, pass it as its own
// issuer. X509_add_ext stores a copy, so the extension made here is freed.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) throw std::runtime_error("test hub: bad certificate extension " + value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

X509* new_cert(EVP_PKEY* key, const std::string& common_name, X509* issuer, long serial) {
  X509* cert = X509_new();
  // Versions count from zero: 2 means X.509 v3, which extensions require.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // Valid from an hour ago, so a clock slightly behind still accepts it, until seven days ahead.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                             -1, 0);
  // Without an issuer the certificate names itself, as a root does.
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
  return cert;
}

// The signature covers the extensions too, so this comes after the last add_extension.
void sign(X509* cert, EVP_PKEY* key) {
  if (X509_sign(cert, key, EVP_sha256()) == 0) throw std::runtime_error("test hub: could not sign");
}

void write_pem(const fs::path& path, X509* cert) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) throw std::runtime_error("test hub: cannot write " + path.string());
  PEM_write_X509(f, cert);
  std::fclose(f);
}

// The random number and the process id keep hubs running at the same time in separate directories.
fs::path make_dir() {
  std::random_device rd;
  fs::path dir = fs::temp_directory_path() / ("tovrin-hub-" + std::to_string(rd()) + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir;
}

// A redirect wins over the route's other settings. A plain body is sent in one go; a file, a
// delay, a cut or chunking needs a provider that httplib calls repeatedly with the offset reached
// so far.
void serve(const HubRoute& r, httplib::Response& res) {
  res.status = r.status;
  if (r.redirect_to) {
    res.status = 302;
    res.set_header("Location", *r.redirect_to);
    return;
  }
  // The route is captured by value because the provider runs after the handler has returned. A
  // file is reopened for each piece, and a short read shrinks the piece to what was read.
  auto read_piece = [r](std::size_t offset, std::size_t length, std::string& out) {
    out.clear();
    if (r.disk) {
      std::ifstream in(*r.disk, std::ios::binary);
      in.seekg(static_cast<std::streamoff>(offset));
      out.resize(length);
      in.read(out.data(), static_cast<std::streamsize>(length));
      out.resize(static_cast<std::size_t>(in.gcount()));
    } else if (offset < r.body.size()) {
      out = r.body.substr(offset, length);
    }
  };
  std::size_t size = r.disk ? static_cast<std::size_t>(fs::file_size(*r.disk)) : r.body.size();
  bool plain = !r.disk && !r.cut_after && !r.chunked && r.chunk_delay_ms == 0;
  if (plain) {
    res.set_content(r.body, r.content_type.c_str());
    return;
  }
  // With a 1000-byte body, a cut after 300 and pieces of 128, the client gets 128, 128 and 44
  // bytes, and then the connection closes.
  std::size_t limit = r.cut_after ? std::min(*r.cut_after, size) : size;
  auto provider = [r, limit, read_piece](std::size_t offset, httplib::DataSink& sink) {
    if (offset >= limit) {
      // Chunked replies carry no length, so done() marks their end; a cut reply leaves that mark
      // out and the client can tell it is incomplete.
      if (r.chunked && !r.cut_after) sink.done();
      return !r.cut_after.has_value() || offset < limit;  // false closes the connection
    }
    if (r.chunk_delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(r.chunk_delay_ms));
    std::string piece;
    read_piece(offset, std::min(r.piece_bytes, limit - offset), piece);
    // No data before the limit, for instance from a file that has shrunk, ends the reply as failed
    // instead of looping at the same offset.
    if (piece.empty()) return false;
    return sink.write(piece.data(), piece.size());
  };
  if (r.chunked) {
    res.set_chunked_content_provider(r.content_type.c_str(),
                                     [provider](std::size_t offset, httplib::DataSink& sink) { return provider(offset, sink); });
  } else {
    // Declares the full size even when the reply is cut, so the client notices the missing bytes.
    // The length httplib asks for is ignored, since a piece may be smaller and the next call
    // continues from the new offset.
    res.set_content_provider(size, r.content_type.c_str(),
                             [provider](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               return provider(offset, sink);
                             });
  }
}

}  // namespace

struct TestHub::Impl {
  std::unique_ptr<httplib::SSLServer> server;
  httplib::Server plain;
  std::thread thread, plain_thread;
  // Guards the routes and both request lists.
  mutable std::mutex mutex;
  std::map<std::string, HubRoute> routes;
  std::vector<HubRequest> requests, plain_requests;
};

TestHub::TestHub(std::vector<std::string> host_names) : impl_(std::make_unique<Impl>()) {
  dir_ = make_dir();
  EVP_PKEY* ca_key = new_key();
  X509* ca = new_cert(ca_key, "Tovrin test hub authority", nullptr, 1);
  add_extension(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
  // Must be in place before the server certificate is made, whose authority key identifier is
  // taken from it.
  add_extension(ca, ca, NID_subject_key_identifier, "hash");
  sign(ca, ca_key);
  ca_file_ = dir_ / "ca.pem";
  write_pem(ca_file_, ca);

  EVP_PKEY* key = new_key();
  X509* cert = new_cert(key, host_names.empty() ? "127.0.0.1" : host_names.front(), ca, 2);
  std::string alt = "IP:127.0.0.1";
  for (const auto& h : host_names) alt += ",DNS:" + h;
  add_extension(cert, ca, NID_basic_constraints, "critical,CA:FALSE");
  add_extension(cert, ca, NID_key_usage, "critical,digitalSignature,keyEncipherment");
  add_extension(cert, ca, NID_ext_key_usage, "serverAuth");
  add_extension(cert, ca, NID_subject_alt_name, alt);
  add_extension(cert, ca, NID_authority_key_identifier, "keyid:always");
  sign(cert, ca_key);

  impl_->server = std::make_unique<httplib::SSLServer>(cert, key);
  // The server's TLS context holds its own references, so these can be released here.
  X509_free(cert);
  EVP_PKEY_free(key);
  X509_free(ca);
  EVP_PKEY_free(ca_key);
  if (!impl_->server->is_valid()) throw std::runtime_error("test hub: TLS server could not be set up");

  Impl* impl = impl_.get();
  impl->server->Get(".*", [impl](const httplib::Request& req, httplib::Response& res) {
    // Routes match without the query: "/a?x=1" looks up "/a", while the recorded target keeps the
    // whole string.
    std::string path = req.target.substr(0, req.target.find('?'));
    HubRoute r;
    bool found = false;
    {
      std::lock_guard lock(impl->mutex);
      impl->requests.push_back({req.method, req.target, {req.headers.begin(), req.headers.end()}});
      auto it = impl->routes.find(path);
      if (it != impl->routes.end()) {
        // Copied so that a slow reply is sent without the lock, and the test can change routes or
        // read requests meanwhile.
        r = it->second;
        found = true;
      }
    }
    if (!found) {
      res.status = 404;
      res.set_content(R"({"error":"Repository not found"})", "application/json");
      return;
    }
    serve(r, res);
  });
  impl->plain.Get(".*", [impl](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(impl->mutex);
      impl->plain_requests.push_back({req.method, req.target, {req.headers.begin(), req.headers.end()}});
    }
    res.set_content("plain", "text/plain");
  });
  // Both ports are bound before the threads start, so the numbers are known once the constructor
  // returns.
  int port = impl->server->bind_to_any_port("127.0.0.1");
  int plain_port = impl->plain.bind_to_any_port("127.0.0.1");
  if (port <= 0 || plain_port <= 0) throw std::runtime_error("test hub: could not bind to 127.0.0.1");
  port_ = static_cast<std::uint16_t>(port);
  plain_port_ = static_cast<std::uint16_t>(plain_port);
  impl->thread = std::thread([impl] { impl->server->listen_after_bind(); });
  impl->plain_thread = std::thread([impl] { impl->plain.listen_after_bind(); });
  // stop() only reaches a server that is already listening.
  while (!impl->server->is_running() || !impl->plain.is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Both threads are joined before the state they use goes away. The error code keeps a failed
// directory removal from throwing out of the destructor.
TestHub::~TestHub() {
  impl_->server->stop();
  impl_->plain.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
  if (impl_->plain_thread.joinable()) impl_->plain_thread.join();
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

// Replaces an earlier route for the same path; a reply already under way keeps its own copy.
void TestHub::route(const std::string& path, HubRoute r) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[path] = std::move(r);
}

std::vector<HubRequest> TestHub::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::vector<HubRequest> TestHub::plain_requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->plain_requests;
}

void TestHub::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->requests.clear();
  impl_->plain_requests.clear();
}

std::string sha256_hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  // Writes the high half of each byte first, so 0xAF becomes "af" and the 32-byte digest gives 64
  // characters.
  for (unsigned i = 0; i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

}  // namespace tovrin::testing
