/*
 * Turns a typed query or repository name into hub addresses, fetches JSON from them and shapes the
 * replies into rows. Both lookups, hf_search and hf_list_gguf, go through hf_get, which makes the
 * request, writes the log entry and picks the text for a failure, so they deal only with the
 * document's fields. Text is percent-encoded on its way into an address and put through
 * clean_outside on its way to the screen. Field types are checked before each read, so a wrong
 * type gives zero, an empty value or a skipped row.
 */
#include "models/hf.h"

#include <algorithm>

#include "core/json_read.h"
#include "core/record.h"
#include "core/text.h"
#include "models/hub_http.h"
#include "netlog/netlog.h"

namespace tovrin::models {
namespace {

constexpr long lookup_timeout_ms = 20'000;
constexpr std::size_t lookup_body_limit = 10'485'760;
// One row from the direct lookup plus the 20 that the search address asks for with limit=20;
// change the two together.
constexpr std::size_t max_search_rows = 21;

bool plain_byte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

void percent(std::string& out, unsigned char c) {
  static constexpr char hex[] = "0123456789ABCDEF";
  out += '%';
  // The high four bits come first: a space, byte 32, splits into 2 and 0 and gives "%20".
  out += hex[c >> 4];
  out += hex[c & 15];
}

// One address segment: "." and ".." are encoded whole, so that no segment
// can climb out of the address it is put into.
std::string encode_segment(std::string_view segment) {
  std::string out;
  // Only a segment that is nothing but one or two dots is special: ".." becomes "%2E%2E", while
  // "v1..2" passes unchanged.
  bool dots = segment == "." || segment == "..";
  for (unsigned char c : segment) {
    if (plain_byte(c) && !dots)
      out += static_cast<char>(c);
    else
      percent(out, c);
  }
  return out;
}

// Gives 0 for a count that is missing, negative or not an integer, so a bad count does not cost
// the row.
std::uint64_t count_field(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return 0;
  // Tested before the signed read, which could not hold a value above the signed 64-bit maximum.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  std::int64_t n = it->get<std::int64_t>();
  return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

// Unlike count_field, this keeps "unknown" apart from 0, which lets hf_list_gguf look in a second
// place for the size.
std::optional<std::uint64_t> size_field(const Json& object) {
  auto it = object.find("size");
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  std::int64_t n = it->get<std::int64_t>();
  if (n < 0) return std::nullopt;
  return static_cast<std::uint64_t>(n);
}

std::optional<HfModel> model_row(const Json& element) {
  if (!element.is_object()) return std::nullopt;
  auto id = element.find("id");
  if (id == element.end() || !id->is_string()) return std::nullopt;
  return HfModel{text::clean_outside(id->get_ref<const std::string&>()), count_field(element, "downloads"),
                 count_field(element, "likes")};
}

}  // namespace

Json to_json(const HfModel& m) {
  return record::fields({{"repo_id", m.repo_id}, {"downloads", m.downloads}, {"likes", m.likes}});
}

Json to_json(const HfFile& f) {
  return record::fields({{"file", f.file},
                         {"size_bytes", f.size_bytes},
                         {"url", f.url},
                         {"sharded", f.sharded},
                         {"sha256", record::or_null(f.sha256)}});
}

std::string encode_query(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (plain_byte(c) || c == '/')
      out += static_cast<char>(c);
    else
      percent(out, c);
  }
  return out;
}

std::optional<std::string> repo_address_part(std::string_view repo_id) {
  auto slash = repo_id.find('/');
  if (slash == std::string_view::npos || repo_id.find('/', slash + 1) != std::string_view::npos) return std::nullopt;
  std::string_view owner = repo_id.substr(0, slash), name = repo_id.substr(slash + 1);
  for (std::string_view part : {owner, name})
    if (part.empty() || part == "." || part == "..") return std::nullopt;
  return encode_segment(owner) + "/" + encode_segment(name);
}

std::string hf_file_url(std::string_view repo_id, std::string_view path) {
  // A name that is not owner/name still gives an address: it is encoded as one segment, so "a/b/c"
  // becomes "a%2Fb%2Fc".
  std::string repo = repo_address_part(repo_id).value_or(encode_segment(repo_id));
  std::string out = std::string(hub::base_address) + "/" + repo + "/resolve/main/";
  std::size_t start = 0;
  // Encodes one segment a turn and puts the separators back itself, so "sub/a b.gguf" becomes
  // "sub/a%20b.gguf". The last segment, which has no "/" after it, ends the loop.
  while (true) {
    auto slash = path.find('/', start);
    out += encode_segment(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    out += '/';
    start = slash + 1;
  }
  return out;
}

bool ends_in_gguf_any_case(std::string_view name) {
  // Only ASCII letters lower-case to "g", "u" and "f", so the last five
  // bytes decide.
  return name.size() >= 5 && text::lower_ascii(name.substr(name.size() - 5)) == ".gguf";
}

bool is_lower_hex_digest(std::string_view text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Sorts the outcome into three stages: no usable answer, an error status, or a body to parse. The
// log entry is written at the stage where the request ended, which is why each branch has its own
// call.
Result<Json> hf_get(const std::string& url) {
  auto got = hub::get_whole(url, lookup_timeout_ms, lookup_body_limit);
  if (got.failure) {
    switch (got.failure->trouble) {
      case hub::Trouble::body:
        return fail(got.failure->text);
      case hub::Trouble::insecure_redirect:
        netlog::netlog_record(url, purpose_lookup_unfinished, 0);
        return fail(std::string(hf_insecure_redirect_text));
      case hub::Trouble::no_answer:
        break;
    }
    netlog::netlog_record(url, purpose_lookup_unfinished, 0);
    return fail(std::string(hf_unreachable_text));
  }
  const hub::Answer& answer = *got.answer;
  // The transport reports any status as an answer, so error statuses are separated here; only 404
  // means that the name does not exist.
  if (answer.status >= 400) {
    bool missing = answer.status == 404;
    netlog::netlog_record(url, missing ? purpose_lookup_missing : purpose_lookup_unfinished, 0);
    return fail(std::string(missing ? hf_not_found_text : hf_unavailable_text));
  }
  // Logged before parsing: the bytes did arrive, so an answer that is not valid JSON still counts
  // as a lookup of that size.
  netlog::netlog_record(url, purpose_lookup, answer.body.size());
  auto read = json_read::parse_value(answer.body);
  if (!read) return fail(read.error());
  return std::move(*read);
}

// Looks up an exact owner/name first, then runs the hub's search, so an exact match heads the
// list. A failure of the direct lookup is passed over, but a failure of the search is returned
// even when the direct lookup found a row.
Result<std::vector<HfModel>> hf_search(std::string_view query) {
  std::vector<HfModel> rows;
  std::string trimmed(text::trim(query));
  // A blank query gives an empty list without any request or log entry.
  if (trimmed.empty()) return rows;
  std::string base(hub::base_address);

  if (std::count(trimmed.begin(), trimmed.end(), '/') == 1 && trimmed.find(' ') == std::string::npos) {
    if (auto repo = repo_address_part(trimmed)) {
      if (auto doc = hf_get(base + "/api/models/" + *repo))
        if (auto row = model_row(*doc)) rows.push_back(std::move(*row));
    }
  }

  TOVRIN_TRY(doc, hf_get(base + "/api/models?search=" + encode_query(trimmed) +
                          "&filter=gguf&sort=downloads&direction=-1&limit=20"));
  if (doc.is_array()) {
    for (const auto& element : doc) {
      auto row = model_row(element);
      if (!row) continue;
      // The direct hit usually turns up in the search results too; the first copy stays, which
      // keeps it on top.
      bool seen = std::any_of(rows.begin(), rows.end(), [&](const HfModel& m) { return m.repo_id == row->repo_id; });
      if (seen) continue;
      rows.push_back(std::move(*row));
      if (rows.size() == max_search_rows) break;
    }
  }
  return rows;
}

Result<std::vector<HfFile>> hf_list_gguf(std::string_view repo_id_text) {
  std::string id(text::trim(repo_id_text));
  std::size_t first = id.find_first_not_of('/');
  // Outer slashes are dropped, so "/owner/model/" is read as "owner/model". Text of slashes alone
  // becomes empty and is refused by repo_address_part.
  id = first == std::string::npos ? std::string() : id.substr(first);
  while (!id.empty() && id.back() == '/') id.pop_back();
  auto repo = repo_address_part(id);
  if (!repo) return fail(std::string(hf_bad_repo_text));

  TOVRIN_TRY(doc, hf_get(std::string(hub::base_address) + "/api/models/" + *repo + "/tree/main"));
  std::vector<HfFile> rows;
  if (doc.is_array()) {
    for (const auto& element : doc) {
      if (!element.is_object()) continue;
      auto path = element.find("path");
      if (path == element.end() || !path->is_string()) continue;
      std::string p = path->get<std::string>();
      if (!ends_in_gguf_any_case(p)) continue;
      HfFile row;
      // Shown to the household; the address keeps the hub's own path.
      row.file = text::clean_outside(p);
      auto lfs = element.find("lfs");
      std::optional<std::uint64_t> size;
      if (lfs != element.end() && lfs->is_object()) {
        // The size inside "lfs" is preferred; the element's own size is used only when that one is
        // missing or unusable.
        size = size_field(*lfs);
        auto oid = lfs->find("oid");
        // A digest in any other form is left out rather than passed on, and the file is still
        // listed without one.
        if (oid != lfs->end() && oid->is_string() && is_lower_hex_digest(oid->get<std::string>()))
          row.sha256 = oid->get<std::string>();
      }
      if (!size) size = size_field(element);
      // An unknown size becomes 0, so such a file sorts ahead of the others.
      row.size_bytes = size.value_or(0);
      row.url = hf_file_url(id, p);
      // Split models carry a part number in the name, as in "x-00001-of-00003.gguf".
      row.sharded = p.find("-of-") != std::string::npos;
      rows.push_back(std::move(row));
    }
  }
  if (rows.empty()) return fail(std::string(hf_no_files_text));
  // Smallest first; files of equal size keep the hub's order because the sort is stable.
  std::stable_sort(rows.begin(), rows.end(), [](const HfFile& a, const HfFile& b) { return a.size_bytes < b.size_bytes; });
  return rows;
}

}  // namespace tovrin::models
