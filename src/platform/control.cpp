#include "platform/control.h"

#include <openssl/crypto.h>

#include <httplib.h>

#include "core/json_read.h"

namespace tovrin::platform {

bool same_secret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string bearer_token(const httplib::Request& req) {
  std::string auth = req.get_header_value("Authorization");
  return auth.starts_with("Bearer ") ? auth.substr(7) : std::string();
}

bool loopback_request(const httplib::Request& req, int port) {
  std::string p = ":" + std::to_string(port);
  std::string host = req.get_header_value("Host");
  if (host != "127.0.0.1" + p && host != "localhost" + p) return false;
  if (req.has_header("Origin")) {
    std::string origin = req.get_header_value("Origin");
    if (origin != "http://127.0.0.1" + p && origin != "http://localhost" + p) return false;
  }
  return true;
}

bool ControlChannel::authorised(const httplib::Request& req) const {
  return enabled() && same_secret(bearer_token(req), key_);
}

Json ControlChannel::ask(Json description) {
  // Nobody can answer without the control key: the dialog is not shown.
  if (!enabled()) return nullptr;
  std::future<Json> answer;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return nullptr;
    int id = next_id_++;
    description["id"] = id;
    auto& slot = pending_[id];
    slot.description = std::move(description);
    answer = slot.answer.get_future();
  }
  cv_.notify_all();
  return answer.get();
}

void ControlChannel::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  for (auto& [id, p] : pending_) p.answer.set_value(nullptr);
  pending_.clear();
  cv_.notify_all();
}

void ControlChannel::install(httplib::Server& server, std::map<std::string, Action> actions) {
  auto reply = [](httplib::Response& res, int status, const Json& body) {
    res.status = status;
    res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
  };

  server.Get("/__shell/control/pending", [this, reply](const httplib::Request& req, httplib::Response& res) {
    int wait_ms = req.has_param("wait") ? std::atoi(req.get_param_value("wait").c_str()) : 0;
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::milliseconds(wait_ms), [&] { return !pending_.empty(); });
    Json out = Json::array();
    for (auto& [id, p] : pending_) out.push_back(p.description);
    reply(res, 200, out);
  });

  actions["answer"] = [this](const Json& body) -> Result<Json> {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(body.value("id", -1));
    if (it == pending_.end()) return fail("no such dialog");
    it->second.answer.set_value(body.contains("answer") ? body["answer"] : Json());
    pending_.erase(it);
    return nullptr;
  };

  server.Post("/__shell/control/([a-z]+)", [actions = std::move(actions), reply](const httplib::Request& req,
                                                                                    httplib::Response& res) {
    auto body = json_read::parse_strict(req.body.empty() ? "{}" : req.body);
    if (!body) return reply(res, 400, Json("the body is not a JSON object: " + body.error().text()));
    if (!body->is_object()) return reply(res, 400, Json("the body is not a JSON object"));
    auto it = actions.find(req.matches[1]);
    if (it == actions.end()) return reply(res, 404, Json("unknown control action " + std::string(req.matches[1])));
    auto out = it->second(*body);
    if (out)
      reply(res, 200, *out);
    else
      reply(res, 404, Json(out.error()));
  });
}

}  // namespace tovrin::platform
