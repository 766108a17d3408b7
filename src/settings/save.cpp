/*
 * Asks before two settings are turned on, moves another computer's key and sign-in to and from the
 * secret store, and brings a Settings record into range. fill_remote_key reads what the two
 * remember functions wrote under the same names and changes only the record it is given, so it has
 * to run after each load that needs them. apply_limits takes a copy and hands back the corrected
 * one. Saving that to settings.json is left to the caller.
 */
#include "settings/settings.h"

#include <algorithm>

#include "platform/secrets.h"
#include "platform/url.h"

namespace tovrin::settings {

// Only a returned yes counts: a dialog that throws is taken as a no.
bool confirm_natively_text(platform::Shell& shell, const std::string& title, const std::string& message, const std::string& label) {
  try {
    return shell.confirm(platform::Alert{title, message, label});
  } catch (...) {
    return false;
  }
}

bool confirm_natively(platform::Shell& shell, Confirmation which) {
  switch (which) {
    case Confirmation::low_risk_tools:
      return confirm_natively_text(
          shell, "Let low-risk tools run without asking?",
          "With this on, tools that change only your own files run without asking, even when a routine runs while "
          "you are away, and Tovrin keeps a copy so you can put them back. Tools that reach outside this computer, or may "
          "delete files, still ask every time and never run in a routine. Words inside a file the AI reads, or in a "
          "tool's answer, could lead it to use a tool you did not mean. Ask again after reading documents adds a "
          "check for that.",
          "Turn On");
    case Confirmation::home_network:
      return confirm_natively_text(
          shell, "Share the AI on your home network?",
          "Devices on the same network as this computer can use its AI if they have the key. The connection is not "
          "encrypted, so a device that can listen in on the network could read the key, what is asked and what the "
          "AI answers.",
          "Turn On");
  }
  // Reached for a value that is none of the cases, which is refused without a dialog.
  return false;
}

void remember_remote_key(const std::string& key) {
  platform::write_secret(std::string(remote_key_secret), "Tovrin: key for another computer's AI", key);
}

void remember_remote_userinfo(const std::string& userinfo) {
  platform::write_secret(std::string(remote_userinfo_secret), "Tovrin: sign-in for another computer's AI", userinfo);
}

void fill_remote_key(Settings& s) {
  if (!s.last_remote) return;
  auto key = platform::read_secret(std::string(remote_key_secret));
  // A missing or empty secret leaves the record's own key.
  if (key && !key->empty()) s.last_remote->api_key = *key;
  auto userinfo = platform::read_secret(std::string(remote_userinfo_secret));
  std::string& url = s.last_remote->base_url;
  if (!userinfo || userinfo->empty()) return;
  // Credentials already in the address win over the stored sign-in, and an address that does not
  // parse stays as it is.
  if (auto read = platform::Url::parse(url); read && read->credentials().empty())
    url = read->with_credentials(*userinfo);
}

namespace {
bool blank(const std::string& s) { return s.find_first_not_of(" \t\r\n\f\v") == std::string::npos; }
}  // namespace

Result<Settings> apply_limits(Settings s) {
  if (blank(s.api_key)) {
    TOVRIN_TRY(key, random_key());
    s.api_key = key;
  }
  // 0 is let through unchanged; otherwise 500 becomes 1024 and 200000 becomes 131072.
  if (s.context_length != 0) s.context_length = std::clamp<std::uint32_t>(s.context_length, 1024, 131072);
  if (s.temperature < 0) s.temperature = 0;
  if (s.temperature > 2) s.temperature = 2;
  s.parallel_slots = std::clamp<std::uint32_t>(s.parallel_slots, 1, 8);
  if (s.idle_unload_minutes != 0) s.idle_unload_minutes = std::clamp<std::uint32_t>(s.idle_unload_minutes, 5, 1440);
  // Any other word, an empty one too, becomes weekly.
  if (s.dream_every != "off" && s.dream_every != "nightly") s.dream_every = "weekly";
  return s;
}

}  // namespace tovrin::settings
