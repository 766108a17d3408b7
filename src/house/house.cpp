/*
 * Turns the stored house plan into JSON and back, and keeps one-time copies of it. Loading and
 * saving meet in one check of size, encoding and syntax: a load moves a refused file aside and
 * answers null, while a save runs the check on its own output before touching the disk. The copy
 * skips that check and duplicates the raw bytes, so even a plan that does not parse can be kept.
 * Nothing is cached between calls; the file is the only state.
 */
#include "house/house.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/files.h"
#include "core/json_read.h"
#include "core/text.h"

namespace tovrin::house {
namespace {

constexpr std::string_view plan_name = "house.json";

bool is_tag(std::string_view tag) {
  // The allowed characters include neither "/" nor ".", so a tag cannot lead out of the folder:
  // "pre-2" gives house.pre-2.json. A tag of 32 characters passes, one of 33 does not.
  if (tag.empty() || tag.size() > 32) return false;
  for (char c : tag)
    if (!(c == '-' || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

// The value with every object's keys in byte order (the library's plain
// object keeps its keys sorted by std::string's order, which is bytes').
nlohmann::json sorted(const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      nlohmann::json out = nlohmann::json::object();
      for (const auto& [key, item] : value.items()) out[key] = sorted(item);
      return out;
    }
    case Json::value_t::array: {
      nlohmann::json out = nlohmann::json::array();
      // Only object keys are reordered; array items keep their places, as their order is part of
      // the value.
      for (const Json& item : value) out.push_back(sorted(item));
      return out;
    }
    case Json::value_t::string: return value.get<std::string>();
    case Json::value_t::boolean: return value.get<bool>();
    // Unsigned values have their own case so that those above the signed 64-bit maximum do not
    // turn negative.
    case Json::value_t::number_unsigned: return value.get<std::uint64_t>();
    case Json::value_t::number_integer: return value.get<std::int64_t>();
    case Json::value_t::number_float: return value.get<double>();
    default: return nullptr;
  }
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    // A write may take only part of the bytes, so the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  while (::fsync(fd) != 0)
    if (errno != EINTR) return fail(os_error_text(errno));
  return {};
}

}  // namespace

Result<std::filesystem::path> house_folder() {
  TOVRIN_TRY(dir, household_dir());
  return dir / "Household";
}

Result<Json> read_plan(std::string_view bytes, bool more) {
  if (more || bytes.size() > read_cap) {
    std::string text = "the house plan is larger than the 5 MiB a house file may hold";
    if (!more) {
      // One byte over the cap, 5242881, gives 51 tenths and reads "5.1 MiB"; rounding down would
      // claim 5.0, which is within the limit. With `more` set the full size is unknown, so none is
      // given.
      const std::uint64_t tenths = (std::uint64_t{bytes.size()} * 10 + (1u << 20) - 1) >> 20;  // rounded up
      text += ": it takes " + std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MiB";
    }
    return fail(std::move(text));
  }
  // Bytes that are not UTF-8 are set aside like text that is not JSON, so
  // the next save never replaces a file Tovrin could not read.
  if (!text::is_utf8(bytes)) return fail("the house plan is not UTF-8 text");
  auto json = json_read::parse_strict(bytes);
  if (!json) return fail("the house plan does not read as JSON: " + json.error().text());
  return std::move(*json);
}

Result<Json> household_load() {
  TOVRIN_TRY(folder, house_folder());
  fs::path path = folder / plan_name;
  auto read = read_ordinary(path, read_cap);
  if (!read) {
    if (read.error().err == EINVAL) quarantine_file(path);
    return Json(nullptr);
  }
  auto plan = read_plan(read->bytes, read->more);
  if (!plan) {
    quarantine_file(path);
    return Json(nullptr);
  }
  return std::move(*plan);
}

std::string house_text(const Json& house) { return sorted(house).dump(2); }

Result<Json> household_save(const Json& house) {
  if (!house.is_object()) return fail("house must be a JSON object");
  auto version = house.find("version");
  // A version written as 1.0 is a float to the library and is refused.
  if (version == house.end() || !version->is_number_integer() || version->get<std::int64_t>() != 1)
    return fail("house.version must be 1");
  auto rooms = house.find("rooms");
  if (rooms == house.end() || !rooms->is_array()) return fail("house.rooms must be an array");
  // What the load would set aside is never written: the plan on disk stays.
  const std::string text = house_text(house);
  if (auto back = read_plan(text, false); !back) return fail(back.error());
  TOVRIN_TRY(folder, house_folder());
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail("could not create " + folder.string() + ": " + os_error_text(ec.value()));
  if (auto written = write_atomic(folder / plan_name, text); !written)
    return fail(save_failed_text(written.error(), "the house plan"));
  return house;
}

Result<std::optional<std::filesystem::path>> household_keep_copy(std::string_view tag) {
  if (!is_tag(tag)) return fail(std::string(bad_tag_text));
  TOVRIN_TRY(folder, house_folder());
  auto read = read_ordinary(folder / plan_name, read_cap);
  // A file over the cap was read only in part, so it gets no copy.
  if (!read || read->more) return std::optional<fs::path>{};
  fs::path copy = folder / ("house." + std::string(tag) + ".json");
  // O_EXCL makes the existence check and the creation one step, so an earlier copy under this tag
  // cannot be overwritten.
  int fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return std::optional<fs::path>{};
    return fail("could not keep a copy of the house: " + os_error_text(errno));
  }
  // The error text is taken inside write_all, before close and unlink can change errno.
  Status written = write_all(fd, read->bytes);
  ::close(fd);
  if (!written) {
    // A copy cut short would stand for this tag for good: it goes.
    ::unlink(copy.c_str());
    return fail("could not keep a copy of the house: " + written.error());
  }
  return std::optional<fs::path>{copy};
}

}  // namespace tovrin::house
