/*
 * Lists the models another computer offers and moves the chats over to it. Connecting runs in a
 * fixed order: fetch the model list, check the wanted model against it, ask the household,
 * remember the connection, then replace the engine. A failure in the first three steps returns
 * before anything is stored or the running engine is touched. The key and any credentials inside
 * the address are split off before the settings are written. The one-time notice about the engine
 * key is handled here as well.
 */
#include "engine/remote.h"

#include <algorithm>
#include <utility>

#include "core/json_read.h"
#include "core/text.h"
#include "engine/engine.h"
#include "engine/http_get.h"
#include "engine/target.h"
#include "netlog/netlog.h"

namespace tovrin::engine {

// Each request leaves one entry in the network log: the body's size on success, or zero bytes
// under the "did not finish" purpose. A status of 400 or above counts as not finished, although an
// answer came.
Result<std::vector<std::string>> fetch_remote_models(std::string_view address, const std::optional<std::string>& key) {
  const std::string url = normalize_base_url(address) + "/v1/models";
  GetOptions options;
  options.timeout_ms = remote_models_timeout_ms;
  options.max_body = remote_models_limit;
  if (key && !key->empty()) options.bearer = *key;

  auto reply = http_get(url, options);
  const std::string failed_purpose = std::string(remote_models_purpose) + ": did not finish";
  if (!reply) {
    netlog::netlog_record(url, failed_purpose, 0);
    if (reply.error().too_large) return fail(std::string(remote_models_too_large_text));
    if (reply.error().timed_out) return fail(std::string(remote_models_too_slow_text));
    return fail("Tovrin could not reach that computer. Check its address and that it is on. Details: " +
                reply.error().text);
  }
  if (reply->status >= 400) {
    netlog::netlog_record(url, failed_purpose, 0);
    auto detail = error_body_text(reply->body);
    if (!detail) return fail("That computer replied with an error. Details: code " + std::to_string(reply->status) + ".");
    return fail("That computer replied with an error. Details: " + std::to_string(reply->status) + " " + *detail);
  }
  // Recorded before parsing, because the bytes were received even if they turn out not to be valid
  // JSON.
  netlog::netlog_record(url, remote_models_purpose, reply->body.size());

  auto doc = json_read::parse_value(reply->body);
  if (!doc) return fail(doc.error().text());
  std::vector<std::string> ids;
  // Valid JSON of another shape is not an error by itself: it leaves the list empty and ends in
  // the "did not list any models" sentence. Single entries without a string id are skipped, so one
  // odd entry does not spoil the rest.
  if (doc->is_object()) {
    auto data = doc->find("data");
    if (data != doc->end() && data->is_array()) {
      for (const auto& entry : *data) {
        if (!entry.is_object()) continue;
        auto id = entry.find("id");
        // The ids are shown to the household and named in its messages.
        if (id != entry.end() && id->is_string()) ids.push_back(text::clean_outside(id->get_ref<const std::string&>()));
      }
    }
  }
  if (ids.empty()) return fail("That computer did not list any models.");
  return ids;
}

// Empties the remembered connection of its secrets and returns them, so the caller can save the
// settings without them. The credentials must be read before the address is overwritten with its
// stripped form. Without a remembered connection the result stays at its defaults.
RemoteSecrets take_remote_secrets(Settings& s) {
  RemoteSecrets out;
  if (s.last_remote) {
    out.key = std::exchange(s.last_remote->api_key, "");
    out.userinfo = netlog::url_credentials(s.last_remote->base_url);
    s.last_remote->base_url = netlog::strip_credentials(s.last_remote->base_url);
  }
  return out;
}

void remember_remote_secrets(const RemoteSecrets& secrets) {
  settings::remember_remote_key(secrets.key);
  settings::remember_remote_userinfo(secrets.userinfo);
}

Result<EngineStatus> connect_remote(Engine& engine, platform::Shell& shell, std::string_view base_url,
                                    const std::optional<std::string>& api_key, const std::string& model) {
  // fetch_remote_models normalizes this address again, so normalize_base_url has to leave an
  // already normalized address unchanged.
  const std::string address = normalize_base_url(base_url);
  const std::string key = api_key.value_or("");

  TOVRIN_TRY(ids, fetch_remote_models(address, key.empty() ? std::nullopt : std::optional<std::string>(key)));

  // The model asked for must be one the other computer lists.
  if (std::find(ids.begin(), ids.end(), model) == ids.end()) {
    std::string listed;
    for (std::size_t i = 0; i < ids.size(); ++i) listed += (i ? ", " : "") + ids[i];
    return fail("That computer has no model named " + model + ". It has: " + listed + ".");
  }

  // What the household sees of the address leaves out a user name and
  // password written into it; requests still carry them.
  const std::string shown = netlog::strip_credentials(address);

  // The household says yes in a native alert the page cannot answer.
  if (!ask_remote(shell, shown)) return fail(std::string(not_connected_text));

  // The connection is remembered; its secrets go to the secret store, never
  // into settings.json.
  {
    // A scratch Settings serves only to carry the connection through take_remote_secrets. Just
    // last_remote is copied into the saved settings; its other fields are defaults and would
    // overwrite the household's choices. The result of the save is ignored, so the connection goes
    // ahead even when it could not be remembered.
    Settings remembered;
    remembered.last_remote = RemoteConfig{address, key, model};
    remember_remote_secrets(take_remote_secrets(remembered));
    (void)settings::update([&remembered](Settings& s) -> Status {
      s.last_remote = remembered.last_remote;
      return {};
    });
  }

  // Whatever engine ran ends; chats go to the other computer.
  return engine.replace(status::RunningRemote{model, shown}, RemoteConfig{address, key, model});
}

// The address appears in the alert exactly as given, so the caller strips credentials from it
// first.
bool ask_remote(platform::Shell& shell, const std::string& address) {
  return settings::confirm_natively_text(
      shell, "Send your chats to another computer?",
      "Your chats, and anything you ask the AI to do, such as filing or tidying memory, will go to " + address +
          ". So will the routines you schedule, even when they run while you are away. Connect only to a computer "
          "you trust.",
      "Connect");
}

}  // namespace tovrin::engine

namespace tovrin::settings {

// Gives the notice at most once per saved mark. The early check spares a settings write on every
// call after the first.
std::optional<std::string> take_engine_key_notice() {
  if (load().engine_key_notice_done) return std::nullopt;
  Settings s;
  (void)update([&s](Settings& now) -> Status {
    // The copy is taken before the mark is set, so the test below sees the earlier state and also
    // catches another caller that took the notice since the first check. The mark is set even when
    // the server is off, so switching it on later does not bring the notice up.
    s = now;
    now.engine_key_notice_done = true;
    return {};
  });
  if (s.engine_key_notice_done || !s.server_enabled) return std::nullopt;
  return std::string("Other apps now need a key to use your AI. Copy it in Workshop > Network.");
}

}  // namespace tovrin::settings
