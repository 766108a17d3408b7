// Base64 written in the standard alphabet with its "=" padding, and read strictly: the standard alphabet with its "=" padding present
// and canonical, nothing else allowed (no line breaks, no white space), so a
// text has one reading or none.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovrin::base64 {

// `bytes` as Base64: the standard alphabet, "=" padding, no line breaks.
std::string encode(std::string_view bytes);

// The bytes `text` encodes, or nothing when it is not canonical Base64: a
// character outside A-Z, a-z, 0-9, "+", "/"; a length that is not a
// multiple of four; "=" anywhere but the last one or two places; or unused
// bits before the padding that are not zero. An empty text gives no bytes.
std::optional<std::string> decode_strict(std::string_view text);

// The same decoding into the text's own storage, each quad's bytes written
// behind its reading, so a text of a hundred megabytes needs no second
// buffer. Answers nothing when it decoded, else why the text is not
// canonical Base64 (offsets count from its start); the text is then left
// as it was from the failing quad on, where the fault lies.
std::optional<std::string> decode_in_place(std::string& text);

}  // namespace tovrin::base64
