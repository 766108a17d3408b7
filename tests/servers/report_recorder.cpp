/*
 * Listens on a free loopback port and handles requests on a background thread until destruction.
 * POST and GET requests to any path go through one handler, which stores a copy of the request and
 * picks the status to send back. The stored requests and the script are shared between the
 * server's threads and the test, so both sides take the same mutex.
 */
#include "report_recorder.h"

#include <httplib.h>

#include <cctype>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tovrin::testing {

struct ReportRecorder::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  mutable std::mutex mutex;
  std::vector<int> statuses;
  std::size_t next = 0;
  std::vector<RecordedRequest> requests;

  void record(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest r;
    r.method = req.method;
    r.target = req.target;
    for (const auto& [name, value] : req.headers) {
      // Header names compare without regard to case in HTTP, so a test can look up one spelling
      // whatever the client sent.
      std::string lower = name;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      r.headers.emplace(lower, value);
    }
    r.body = req.body;
    int status = 200;
    {
      std::lock_guard lock(mutex);
      requests.push_back(std::move(r));
      if (!statuses.empty()) {
        // The index stops at the last entry: with {500, 200} the first request gets 500 and each
        // later one 200.
        status = statuses[std::min(next, statuses.size() - 1)];
        ++next;
      }
    }
    res.status = status;
    // The catch-all routes match this path too, so a client that follows the redirect is recorded
    // again and uses up another status.
    if (status >= 300 && status < 400) res.set_header("Location", "/moved");
    res.set_content("{}", "application/json");
  }
};

ReportRecorder::ReportRecorder() : impl_(std::make_unique<Impl>()) {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { impl_->record(req, res); };
  impl_->server.Post(".*", handler);
  impl_->server.Get(".*", handler);
  impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
  if (impl_->port <= 0) throw std::runtime_error("the report recorder could not listen");
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  // Until it runs, a stop would be lost and the listener never end.
  while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ReportRecorder::~ReportRecorder() {
  impl_->server.stop();
  // The thread uses the Impl, so it must end before the members are destroyed.
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::uint16_t ReportRecorder::port() const { return static_cast<std::uint16_t>(impl_->port); }

std::string ReportRecorder::endpoint() const { return "http://127.0.0.1:" + std::to_string(impl_->port) + "/"; }

// Restarts at the first status; requests recorded so far stay.
void ReportRecorder::script(std::vector<int> statuses) {
  std::lock_guard lock(impl_->mutex);
  impl_->statuses = std::move(statuses);
  impl_->next = 0;
}

std::vector<RecordedRequest> ReportRecorder::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

void ReportRecorder::clear() {
  std::lock_guard lock(impl_->mutex);
  impl_->requests.clear();
}

}  // namespace tovrin::testing
