// A stand-in for the report server: a plain-HTTP server on 127.0.0.1 that
// records every request (method, target, headers, body) and answers each
// POST with the next status of its script (the last one repeats; 200 when
// none is set). A 3xx answer carries a Location that leads back to it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tovrin::testing {

struct RecordedRequest {
  std::string method;
  std::string target;
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;
};

class ReportRecorder {
 public:
  ReportRecorder();
  ~ReportRecorder();
  ReportRecorder(const ReportRecorder&) = delete;
  ReportRecorder& operator=(const ReportRecorder&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:PORT/".
  std::string endpoint() const;
  // The statuses of the coming answers, in order.
  void script(std::vector<int> statuses);
  std::vector<RecordedRequest> requests() const;
  void clear();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tovrin::testing
