// Search of the model hub for repositories that publish GGUF files, and the
// GGUF files of one repository, through the hub's public model interface.
// No account or token is ever sent; every request is written to the network
// activity log.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tovrin::models {

inline constexpr std::string_view hf_not_found_text = "Hugging Face has no model with that name.";
inline constexpr std::string_view hf_unavailable_text = "Hugging Face could not answer. Try again later.";
inline constexpr std::string_view hf_unreachable_text =
    "Tovrin could not reach Hugging Face. Check your internet connection, then try again.";
inline constexpr std::string_view hf_insecure_redirect_text =
    "Hugging Face sent Tovrin on to an address that is not secure (not HTTPS), so Tovrin did not follow it.";
inline constexpr std::string_view hf_bad_repo_text = "Use a model name like owner/model.";
inline constexpr std::string_view hf_no_files_text = "Tovrin found no model files it can use there.";

inline constexpr std::string_view purpose_lookup = "Hugging Face model lookup";
inline constexpr std::string_view purpose_lookup_missing = "Hugging Face model lookup: no such model";
inline constexpr std::string_view purpose_lookup_unfinished = "Hugging Face model lookup: did not finish";

struct HfModel {
  std::string repo_id;
  std::uint64_t downloads = 0;
  std::uint64_t likes = 0;
  bool operator==(const HfModel&) const = default;
};

struct HfFile {
  std::string file;
  std::uint64_t size_bytes = 0;
  std::string url;
  bool sharded = false;
  std::optional<std::string> sha256;
  bool operator==(const HfFile&) const = default;
};

Json to_json(const HfModel& m);
Json to_json(const HfFile& f);

// Each byte of the UTF-8 text as itself when it is an ASCII letter, a digit
// or one of "-", ".", "/", "_"; every other byte as "%" and two upper-case
// hexadecimal digits.
std::string encode_query(std::string_view text);

// "owner/name" with both parts encoded as one address segment each; nothing
// when the text is not exactly two non-empty parts or a part is "." or "..".
std::optional<std::string> repo_address_part(std::string_view repo_id);

// The download address of one file of a repository: every segment of the
// path encoded, its "/" separators kept.
std::string hf_file_url(std::string_view repo_id, std::string_view path);

// The name's Unicode lower-cased form ends in ".gguf".
bool ends_in_gguf_any_case(std::string_view name);

// Exactly 64 characters, each "0"-"9" or "a"-"f".
bool is_lower_hex_digest(std::string_view text);

// The hub's answer to one GET as a parsed document, or the household-facing
// text for what went wrong; each call leaves one log entry unless the body
// could not be read.
Result<Json> hf_get(const std::string& url);

Result<std::vector<HfModel>> hf_search(std::string_view query);
Result<std::vector<HfFile>> hf_list_gguf(std::string_view repo_id);

}  // namespace tovrin::models
