// The control channel of the test and headless hosts: on 127.0.0.1 only,
// with its own key (never the page's), it answers native alerts and file
// dialogs and raises menu choices, reopen, close, focus, drops and quit.
#pragma once

#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>

#include "core/result.h"
#include "platform/http_server.h"

namespace tovrin::platform {

// True when Host (and Origin, when sent) name this host on loopback; a page
// of another site or a rebinding attempt fails.
bool loopback_request(const HttpRequest& req, int port);
bool same_secret(std::string_view a, std::string_view b);
std::string bearer_token(const HttpRequest& req);

class ControlChannel {
 public:
  using Action = std::function<Result<Json>(const Json& body)>;

  explicit ControlChannel(std::string key) : key_(std::move(key)) {}

  bool enabled() const { return !key_.empty(); }
  bool authorised(const HttpRequest& req) const;

  // Shows a dialog to whoever holds the control key and waits for the
  // answer; null at once when the channel is off or closed.
  Json ask(Json description);

  // Answers every waiting dialog as cancelled (null) and every later one at
  // once; the host calls it when it quits.
  void close();

  // The actions answered at POST /__shell/control/ACTION, beside GET
  // /__shell/control/pending?wait=MS and POST /__shell/control/answer.
  void install(std::map<std::string, Action> actions);

  // Answers a request under /__shell/control/ (already authorised); false
  // when it is none of the channel's.
  bool answer(const HttpRequest& req, HttpResponse& res);

 private:
  struct Pending {
    Json description;
    std::promise<Json> answer;
  };

  std::string key_;
  std::map<std::string, Action> actions_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::map<int, Pending> pending_;
  int next_id_ = 1;
  bool closed_ = false;
};

}  // namespace tovrin::platform
