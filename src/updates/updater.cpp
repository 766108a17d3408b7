// The release document, version order and minisign signatures.
#include <sys/utsname.h>

#include <array>
#include <charconv>
#include <vector>

#include "core/base64.h"
#include "core/json_read.h"
#include "core/outside.h"
#include "core/text.h"
#include "updates/internal.h"
#include "updates/libraries.h"
#include "updates/updates.h"

namespace tovrin::updates {
namespace {

using internal::now_ms;
using internal::without_v;

// An empty text is not a number, which makes parse_version refuse 1..3.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Keeps empty pieces: "1..3" gives "1", "" and "3", and an empty text gives one empty piece. The
// pieces are views into s, so its text must outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    auto at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

struct Version {
  std::array<std::uint64_t, 3> core{};
  std::vector<std::string_view> pre;  // empty: a release
};

// Turns v1.2.3-rc.1+5 into core 1, 2, 3 and pre "rc", "1". Numbers with leading zeros are refused,
// as semantic versioning asks. The views in pre lead into the caller's text.
std::optional<Version> parse_version(std::string_view text) {
  text = without_v(text);
  text = text.substr(0, text.find('+'));  // build metadata does not order
  Version v;
  // Searched only after the build metadata is cut off, since that may hold a dash of its own:
  // 1.2.3+a-b is a release.
  auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    v.pre = split(text.substr(dash + 1), '.');
    for (auto id : v.pre) {
      if (id.empty()) return std::nullopt;
      if (all_digits(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
    }
    text = text.substr(0, dash);
  }
  auto parts = split(text, '.');
  if (parts.size() != 3) return std::nullopt;
  for (std::size_t i = 0; i < 3; ++i) {
    if (!all_digits(parts[i]) || (parts[i].size() > 1 && parts[i][0] == '0')) return std::nullopt;
    // A number too large for 64 bits is reported as an error and refuses the version, rather than
    // wrapping round.
    auto [p, ec] = std::from_chars(parts[i].data(), parts[i].data() + parts[i].size(), v.core[i]);
    if (ec != std::errc()) return std::nullopt;
  }
  return v;
}

int compare_identifier(std::string_view a, std::string_view b) {
  bool na = all_digits(a), nb = all_digits(b);
  if (na && nb) {
    // Without leading zeros the longer number is the larger one, so 9 orders before 10. Nothing is
    // converted, so identifiers of any length compare without overflow.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a < b ? -1 : (a > b ? 1 : 0);
  }
  if (na != nb) return na ? -1 : 1;  // numbers order before words
  return a < b ? -1 : (a > b ? 1 : 0);
}

// A minisign file's lines, without their line ends or blank lines at its end.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out = outside::split_lines(text);
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

constexpr std::string_view signature_format_text = "the signature is not in minisign's format";

}  // namespace

// Gives a name such as linux-x86_64, which read_release looks up under platforms.
std::string platform_name() {
  utsname u{};
  std::string machine = ::uname(&u) == 0 ? u.machine : "unknown";
  return "linux-" + machine;
}

// Returns -1, 0 or 1, and nothing when either text is not a version. For example 1.2.0-rc.1 is
// before 1.2.0-rc.2, and both are before 1.2.0.
std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  auto va = parse_version(a), vb = parse_version(b);
  if (!va || !vb) return std::nullopt;
  if (va->core != vb->core) return va->core < vb->core ? -1 : 1;
  if (va->pre.empty() || vb->pre.empty()) {
    if (va->pre.empty() == vb->pre.empty()) return 0;
    return va->pre.empty() ? 1 : -1;  // a release orders after its pre-releases
  }
  for (std::size_t i = 0; i < va->pre.size() && i < vb->pre.size(); ++i)
    if (int c = compare_identifier(va->pre[i], vb->pre[i])) return c;
  if (va->pre.size() == vb->pre.size()) return 0;
  // All shared identifiers were equal, so the shorter list comes first: 1.0.0-rc is before
  // 1.0.0-rc.1.
  return va->pre.size() < vb->pre.size() ? -1 : 1;
}

// Has three results: an error for an unusable document, an empty optional when the version is not
// newer, and the release otherwise.
Result<std::optional<Release>> read_release(std::string_view body, std::string_view current,
                                            std::string_view platform) {
  auto doc = json_read::parse_value<Json>(body);
  if (!doc) return fail("the release document is not JSON: " + doc.error().text());
  if (!doc->is_object()) return fail("the release document is not a JSON object");
  // A field of the wrong type counts as missing.
  auto text_at = [](const Json& object, const char* key) -> std::optional<std::string> {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto version = text_at(*doc, "version");
  if (!version) return fail("the release document names no version");
  // Shown as it is and compared byte for byte, so nothing in it may need cleaning.
  std::string shown = text::clean_outside(*version);
  auto order = shown == *version ? compare_versions(*version, current) : std::nullopt;
  if (!order) return fail("the release document's version is not a version: " + shown);
  // The same or an older version ends here, before its address and signature are looked at, so the
  // feed cannot lead to a downgrade.
  if (*order <= 0) return std::optional<Release>{};

  Release r;
  r.version = *version;
  if (auto notes = text_at(*doc, "notes")) r.notes = text::clean_outside(*notes, /*keep_lines=*/true);
  auto url = text_at(*doc, "url");
  auto signature = text_at(*doc, "signature");
  // The address and the signature are taken as a pair. If either is missing at the top level, both
  // are replaced from the platform's entry, so they never come from different places.
  if (!url || !signature) {
    auto platforms = doc->find("platforms");
    if (platforms != doc->end() && platforms->is_object()) {
      auto entry = platforms->find(std::string(platform));
      if (entry != platforms->end() && entry->is_object()) {
        url = text_at(*entry, "url");
        signature = text_at(*entry, "signature");
      }
    }
  }
  if (!url || !signature)
    return fail("the release document has no archive and signature for " + std::string(platform));
  r.url = *url;
  r.signature = *signature;
  r.document = std::move(*doc);
  return std::optional<Release>{std::move(r)};
}

namespace {

// Expects a comment line and a base64 line. The 42 decoded bytes are "Ed", an 8-byte key id and
// the 32-byte Ed25519 key.
std::optional<std::string> public_key_bytes(std::string_view public_key_file) {
  auto key_lines = lines_of(public_key_file);
  std::optional<std::string> key;
  if (key_lines.size() == 2) key = base64::decode_strict(key_lines[1]);
  if (!key || key->size() != 42 || key->substr(0, 2) != "Ed") return std::nullopt;
  return key;
}

constexpr std::string_view bad_key_text = "the update key is not a minisign public key";

}  // namespace

Status check_public_key(std::string_view public_key_file) {
  if (!public_key_bytes(public_key_file)) return fail(std::string(bad_key_text));
  return {};
}

// Reads the signature and prepares the check; call update for each piece in order, then finish.
// The text is a whole minisign file in base64 with four lines: a comment, the signature, the
// trusted comment and the global signature.
Result<SignatureCheck> SignatureCheck::start(std::string_view signature_base64, std::string_view public_key_file) {
  const SodiumLibrary& na = sodium_library();
  if (!na.failure.empty()) return fail("the signature check could not start: " + na.failure);
  auto key = public_key_bytes(public_key_file);
  if (!key) return fail(std::string(bad_key_text));

  auto sig_file = base64::decode_strict(signature_base64);
  if (!sig_file) return fail(std::string(signature_format_text));
  auto lines = lines_of(*sig_file);
  if (lines.size() != 4 || !lines[2].starts_with("trusted comment: ")) return fail(std::string(signature_format_text));
  auto sig = base64::decode_strict(lines[1]);
  auto global = base64::decode_strict(lines[3]);
  // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature; the global
  // signature is a bare 64.
  if (!sig || sig->size() != 74 || !global || global->size() != 64) return fail(std::string(signature_format_text));
  std::string_view algorithm = std::string_view(*sig).substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") return fail(std::string(signature_format_text));
  // Compares only the key ids, which gives a clearer message for a wrong key. The proof is left to
  // finish.
  if (sig->compare(2, 8, *key, 2, 8) != 0) return fail("the archive was signed with another key");

  SignatureCheck check;
  check.key_ = key->substr(10);
  check.signature_ = sig->substr(10);
  check.global_ = std::move(*global);
  // 17 is the length of "trusted comment: ", whose presence was tested above.
  check.comment_ = std::string(lines[2].substr(17));
  // With "ED" the signature covers a BLAKE2b hash, which can be built piece by piece; with "Ed" it
  // covers the data itself.
  check.prehashed_ = algorithm == "ED";
  if (check.prehashed_) {
    check.state_.reset(new unsigned char[na.crypto_generichash_statebytes()]);
    // The output length given here must equal the digest size in finish, because it is part of the
    // hash's setup.
    na.crypto_generichash_init(reinterpret_cast<crypto_generichash_state*>(check.state_.get()), nullptr, 0,
                            crypto_generichash_BYTES_MAX);
  }
  return check;
}

void SignatureCheck::update(std::string_view piece) {
  if (!prehashed_) return;
  sodium_library().crypto_generichash_update(reinterpret_cast<crypto_generichash_state*>(state_.get()),
                            reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
}

// Uses data only for a legacy signature; otherwise the pieces given to update count. Call it once,
// since finalising uses up the hash state.
Status SignatureCheck::finish(std::string_view data) {
  const SodiumLibrary& na = sodium_library();
  auto pk = reinterpret_cast<const unsigned char*>(key_.data());
  auto signature = reinterpret_cast<const unsigned char*>(signature_.data());
  int bad;
  if (prehashed_) {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    na.crypto_generichash_final(reinterpret_cast<crypto_generichash_state*>(state_.get()), digest, sizeof digest);
    bad = na.crypto_sign_verify_detached(signature, digest, sizeof digest, pk);
  } else {
    bad = na.crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char*>(data.data()), data.size(), pk);
  }
  if (bad) return fail("the signature does not match the archive");

  // The global signature covers the 64 signature bytes followed by the comment without its prefix,
  // so signature_ and comment_ must be stored without their headers.
  std::string signed_comment = signature_ + comment_;
  if (na.crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global_.data()),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()), signed_comment.size(),
                                  pk) != 0)
    return fail("the signature's trusted comment was changed");
  return {};
}

Status verify_signature(std::string_view data, std::string_view signature_base64, std::string_view public_key_file) {
  auto check = SignatureCheck::start(signature_base64, public_key_file);
  if (!check) return fail(check.error());
  // The same data goes to both calls because the algorithm decides which of them uses it.
  check->update(data);
  return check->finish(data);
}

}  // namespace tovrin::updates
