// test-hub: the model hub stand-in as a program of its own, for end-to-end
// tests of the whole application. Serves HTTPS on a free 127.0.0.1 port with
// a certificate made at start for the host name given, from a JSON file of
// routes:
//
//   {"/api/models": {"body": [...]}, "/o/r/resolve/main/a.gguf":
//    {"disk": "/tmp/a.gguf", "chunk_delay_ms": 100, "piece_bytes": 4096}}
//
// (members: status, content_type, body (JSON, or text when a string with
// "text": true), disk, chunk_delay_ms, piece_bytes). Prints one line
// {"port": N, "ca_file": "..."} once it serves, and ends when its standard
// input closes.
//
//   test-hub HOST ROUTES.json

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "test_hub.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: test-hub HOST ROUTES.json\n";
    return 2;
  }
  std::ifstream in(argv[2]);
  std::stringstream text;
  text << in.rdbuf();
  nlohmann::json routes = nlohmann::json::parse(text.str(), nullptr, false);
  if (!in || routes.is_discarded() || !routes.is_object()) {
    std::cerr << "test-hub: " << argv[2] << " is not a JSON object of routes\n";
    return 2;
  }
  tovrin::testing::TestHub hub({argv[1]});
  for (const auto& [path, r] : routes.items()) {
    tovrin::testing::HubRoute route;
    route.status = r.value("status", 200);
    route.content_type = r.value("content_type", std::string("application/json"));
    if (r.contains("body")) route.body = r["body"].is_string() && r.value("text", false) ? r["body"].get<std::string>() : r["body"].dump();
    if (r.contains("disk")) route.disk = r["disk"].get<std::string>();
    route.chunk_delay_ms = r.value("chunk_delay_ms", 0);
    route.piece_bytes = r.value("piece_bytes", std::size_t{262'144});
    hub.route(path, route);
  }
  std::cout << nlohmann::json{{"port", hub.port()}, {"ca_file", hub.ca_file().string()}}.dump() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
