/*
 * Describes the application and computer to the page, and carries out the page's requests to
 * switch programs, open a link or quit. Links and programs are checked before they reach the
 * system's opener: a link is first cut down by external_link, and a program must first be found
 * among the running processes. Failures come back as text in the result, and the opener's own
 * error is passed along.
 */
#include "app/app_commands.h"

#include <cstdlib>
#include <set>

#include "core/config.h"
#include "core/files.h"
#include "core/text.h"
#include "models/models.h"
#include "platform/open.h"
#include "platform/system.h"

namespace tovrin {
namespace {

// A folder as a full path (not shortened to "~"), invalid bytes replaced.
std::string full_path_text(const Result<fs::path>& p) { return p ? text::scrub_utf8(p->native()) : std::string(); }

}  // namespace

Json to_json(const AppInfo& i) {
  Json j = Json::object();
  j["version"] = i.version;
  j["webview"] = i.webview;
  j["os"] = i.os;
  j["arch"] = i.arch;
  j["user_name"] = i.user_name;
  j["tovrin_dir"] = i.tovrin_dir;
  j["data_dir"] = i.data_dir;
  // Only when something cannot be saved: the page shows it once as a notice.
  if (i.cannot_save) j["cannot_save"] = *i.cannot_save;
  return j;
}

std::string user_name_from(const std::optional<std::string>& full_name, const char* user_env) {
  // An empty full name counts as missing, so USER is tried next.
  if (full_name && !full_name->empty()) return *full_name;
  if (user_env) {
    std::string user = user_env;
    if (text::is_utf8(user)) return user;
  }
  return {};
}

AppInfo app_info() {
  AppInfo info;
  info.version = std::string(config::version);
  info.webview = platform::web_engine_version();
  info.os = platform::os_version().value_or("linux");
  info.arch = std::string(platform::build_arch());
  info.user_name = user_name_from(platform::user_full_name(), std::getenv("USER"));
  // A folder that cannot be found becomes an empty string here, so its error does not stop the
  // rest from being filled in.
  info.tovrin_dir = full_path_text(household_dir());
  info.data_dir = full_path_text(app_data_dir());
  info.cannot_save = cannot_save_text(folders_writable());
  return info;
}

Result<std::string> external_link(std::string_view url) {
  // The comparison is exact, so a scheme in capitals is refused.
  if (url.starts_with("https://")) return std::string(url);
  if (!url.starts_with("mailto:")) return fail(std::string(only_https_and_mailto));
  // Only the subject and the body travel with a mail link: copies to
  // others, attachments and every other parameter are dropped.
  auto q = url.find('?');
  // Without a "?" this takes the whole link. The recipients before it are kept as written.
  std::string out(url.substr(0, q));
  if (q == std::string_view::npos) return out;
  std::string kept;
  std::string_view params = url.substr(q + 1);
  for (std::size_t start = 0;;) {
    auto amp = params.find('&', start);
    std::string_view param = params.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    // A parameter without "=" is all name. From "?cc=x&Subject=Hi&body=Yo" the loop keeps
    // "Subject=Hi&body=Yo", with order and spelling unchanged.
    std::string_view name = param.substr(0, param.find('='));
    if (text::iequal_ascii(name, "subject") || text::iequal_ascii(name, "body")) {
      if (!kept.empty()) kept += '&';
      kept += param;
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  // The "?" was left off `out`, so a link that loses all its parameters ends without one.
  if (!kept.empty()) out += "?" + kept;
  return out;
}

Status activate_bundle(std::string_view bundle, std::string_view ps_text) {
  auto found = memstat::parse_ps_lines(ps_text);
  std::set<std::string, std::less<>> bundles(found.begin(), found.end());
  // The name must equal a listed one in full; a part of it or another case does not match, and
  // nothing is opened.
  if (!bundles.contains(bundle)) return fail(std::string(bundle) + " is not running, so there is nothing to switch to");
  auto opened = platform::open_with_system(std::string(bundle));
  if (!opened) return fail("could not switch to " + std::string(bundle) + ": " + opened.error());
  return {};
}

Status activate_app(std::string_view bundle) {
  auto lines = platform::running_process_lines();
  if (!lines) return fail("could not list running apps: " + lines.error());
  return activate_bundle(bundle, *lines);
}

Status open_external(std::string_view url) {
  // From here on only the returned link is used, never `url`, so dropped parameters do not reach
  // the opener.
  TOVRIN_TRY(link, external_link(url));
  auto opened = platform::open_with_system(link);
  if (!opened) return fail(opened.error());
  return {};
}

void quit_app(platform::Shell& shell) {
  // The posted job holds the shell by reference, so the shell must still exist when the main loop
  // runs it.
  shell.post_main([&shell] { shell.request_exit(0); });
}

}  // namespace tovrin
