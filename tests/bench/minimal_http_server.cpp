// The peer of the loopback host's cold start in host-bench: the smallest
// server on the same HTTP library, which prints its address once it listens
// (as the host does) and answers one command address with an empty object.
#include <httplib.h>

#include <cstdio>

int main() {
  httplib::Server server;
  server.Post("/__shell/invoke/get_settings", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{}", "application/json");
  });
  int port = server.bind_to_any_port("127.0.0.1");
  std::printf("http://127.0.0.1:%d/\n", port);
  std::fflush(stdout);
  server.listen_after_bind();
  return 0;
}
