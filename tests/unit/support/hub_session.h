// The model hub stand-in for one test, with the hub client routed to it:
// every connection the client makes goes to the test hub on 127.0.0.1, the
// hub's certificate is checked against the build's host name, and only the
// test certificate authority is trusted.
#pragma once

#include <string>

#include "models/hub_http.h"
#include "test_hub.h"

namespace tovrin::testing {

class HubSession {
 public:
  HubSession() : hub_({std::string(models::hub::host_name())}) {
    models::hub::set_test_route(models::hub::TestRoute{hub_.ca_file().string(), hub_.port()});
  }
  ~HubSession() { models::hub::set_test_route(std::nullopt); }
  HubSession(const HubSession&) = delete;
  HubSession& operator=(const HubSession&) = delete;

  TestHub& hub() { return hub_; }
  // The build's base address followed by `path`.
  static std::string url(const std::string& path) { return std::string(models::hub::base_address) + path; }

 private:
  TestHub hub_;
};

}  // namespace tovrin::testing
