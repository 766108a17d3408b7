// The picture description store: one JSON file per picture version in the
// application data folder's "image-text", pruned to the newest 2,000.
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "core/files.h"
#include "core/json_read.h"
#include "core/record.h"
#include "pdf/pdf.h"
#include "retrieval/retrieval.h"

namespace tovrin::retrieval {
namespace {

// Turns stored picture descriptions into JSON and back, and files each under a name hashed from
// the picture's path, modification time and length. A picture that changes therefore gets a new
// file, while the old one stays until pruning removes it. Writing runs from the struct through the
// JSON text to an atomic private write, then the pruning of the folder. Parsing works on text the
// caller has already loaded and is all or nothing: each required member is looked up by name and
// type, and one that is missing or mistyped discards the whole description.
template <class T>
std::optional<T> member(const Json& object, const char* name) {
  auto found = object.find(name);
  if (found == object.end()) return std::nullopt;
  if constexpr (std::is_same_v<T, std::string>) {
    auto value = json_read::read_string(*found);
    return value ? std::optional<T>(*value) : std::nullopt;
  } else {
    // The bound passed is T's own maximum, so the cast on the next line cannot drop high bits.
    auto value = json_read::read_unsigned(*found, std::numeric_limits<T>::max(), "an unsigned integer");
    return value ? std::optional<T>(static_cast<T>(*value)) : std::nullopt;
  }
}

}  // namespace

std::string_view outcome_word(SidecarOutcome outcome) {
  switch (outcome) {
    case SidecarOutcome::Described: return "described";
    case SidecarOutcome::Unreadable: return "unreadable";
    case SidecarOutcome::Failed: return "failed";
  }
  // Reached only by a value outside the enumerators; it keeps the function returning a word that
  // parse_sidecar_outcome accepts.
  return "failed";
}

std::optional<SidecarOutcome> parse_sidecar_outcome(std::string_view word) {
  if (word == "described") return SidecarOutcome::Described;
  if (word == "unreadable") return SidecarOutcome::Unreadable;
  if (word == "failed") return SidecarOutcome::Failed;
  return std::nullopt;
}

std::string sidecar_json(const Sidecar& s) {
  // The keys must stay the same as those parse_sidecar looks up, or stored descriptions stop
  // parsing.
  return record::fields({{"version", s.version},
                         {"path", s.path},
                         {"modified_ms", s.modified_ms},
                         {"len", s.len},
                         {"model", s.model},
                         {"described_ms", s.described_ms},
                         {"outcome", std::string(outcome_word(s.outcome))},
                         {"text", s.text},
                         {"note", record::or_null(s.note)}})
      .dump(2);
}

std::optional<Sidecar> parse_sidecar(std::string_view text) {
  auto parsed = json_read::parse_strict(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& o = *parsed;
  auto version = member<std::uint32_t>(o, "version");
  auto path = member<std::string>(o, "path");
  auto modified = member<std::uint64_t>(o, "modified_ms");
  auto len = member<std::uint64_t>(o, "len");
  auto model = member<std::string>(o, "model");
  auto described = member<std::uint64_t>(o, "described_ms");
  auto outcome_text = member<std::string>(o, "outcome");
  auto body = member<std::string>(o, "text");
  // Tests presence, not value: a length of 0 or an empty text passes.
  if (!version || !path || !modified || !len || !model || !described || !outcome_text || !body) return std::nullopt;
  auto outcome = parse_sidecar_outcome(*outcome_text);
  if (!outcome) return std::nullopt;
  Sidecar s{*version, *path, *modified, *len, *model, *described, *outcome, *body, std::nullopt};
  // The one optional member: absent or null leaves the note empty, but a note that is not a string
  // rejects the whole description.
  auto note = o.find("note");
  if (note != o.end() && !note->is_null()) {
    auto value = json_read::read_string(*note);
    if (!value) return std::nullopt;
    s.note = *value;
  }
  return s;
}

Result<fs::path> sidecar_path(const fs::path& picture, std::uint64_t modified_ms, std::uint64_t len) {
  auto data = app_data_dir();
  if (!data) return std::unexpected(data.error());
  // For "/a/b.jpg" modified at 1000 with length 52 the key is "v1|/a/b.jpg|1000|52". Any change to
  // this form makes the files already stored unreachable by name.
  std::string key = fmt::format("v1|{}|{}|{}", pdf::lossy_utf8(picture.native()), modified_ms, len);
  return *data / "image-text" / (pdf::cache_name(key) + ".json");
}

void write_sidecar(const fs::path& picture, const Sidecar& sidecar) {
  // The name takes the path from `picture`, not from `sidecar.path`, but the time and length from
  // the sidecar; a lookup must use the same three values.
  auto target = sidecar_path(picture, sidecar.modified_ms, sidecar.len);
  Status written = target ? Status{} : Status(std::unexpected(target.error()));
  if (written) {
    std::string json;
    try {
      // An exception while building the JSON becomes an ordinary error, reported below like a
      // failed write.
      json = sidecar_json(sidecar);
    } catch (const std::exception& e) {
      written = std::unexpected(std::string(e.what()));
    }
    if (written) written = files::atomic_write_private(*target, json);
  }
  if (!written) {
    fmt::print(stderr, "could not keep the description of {}: {}\n", pdf::lossy_utf8(picture.native()), written.error());
    return;
  }
  // Reached only after a successful write, so a failed one removes no older descriptions.
  pdf::keep_newest_entries(target->parent_path(), sidecar_keep);
}

}  // namespace tovrin::retrieval
