/*
 * Edits copies of a content-security policy: script hashes join the index page's script sources,
 * and connect-src is swapped whole; a policy without the text looked for comes back unchanged.
 */
#include "core/config.h"

#include "core/assets.h"

namespace tovrin::config {

std::string policy_for(std::string_view path, std::string_view base) {
  std::string policy(base);
  if (path != "/index.html") return policy;
  std::string hashes;
  for (const char* h : assets::kIndexScriptHashes)
    if (h) hashes += std::string(" ") + h;
  const std::string marker = "script-src 'self'";
  auto at = policy.find(marker);
  if (at != std::string::npos) policy.insert(at + marker.size(), hashes);
  return policy;
}

std::string with_connect_src(std::string_view policy, std::string_view sources) {
  std::string out(policy);
  auto start = out.find("connect-src ");
  if (start == std::string::npos) return out;
  // The last directive may have no ';', so the replacement then runs to the end.
  auto end = out.find(';', start);
  out.replace(start, (end == std::string::npos ? out.size() : end) - start, "connect-src " + std::string(sources));
  return out;
}

}  // namespace tovrin::config
