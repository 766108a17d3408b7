/*
 * Estimates how well a model suits this computer's memory and picks the start options that follow
 * from that. The functions work on byte counts passed in, except launch_options, which reads the
 * computer's memory and the model's size itself. auto_context is the shared piece: it sets the
 * context length for a start and also feeds the memory need of a model that has not been measured.
 */
#include "models/fit.h"

#include <algorithm>
#include <limits>

#include "core/text.h"
#include "models/installed.h"
#include "platform/machine.h"
#include "settings/settings.h"

namespace tovrin::fit {
namespace {

// Bytes of memory a token of context is planned with when the length is
// chosen, and counted with when a model's need is worked out.
constexpr double plan_bytes_per_token = 160'000.0;
constexpr std::uint64_t need_bytes_per_token = 80'000;

constexpr std::uint64_t normal_reserve = 1'500'000'000;
constexpr std::uint64_t tight_reserve = 3'000'000'000;

}  // namespace

std::string_view fit_class(std::uint64_t size, std::uint64_t memory) {
  // Unknown memory gives the middle class, neither promising a fit nor ruling one out.
  if (memory == 0) return "yellow";
  double need = static_cast<double>(size) + static_cast<double>(overhead_bytes);
  double m = static_cast<double>(memory);
  // With 16,000,000,000 bytes of memory, a need up to 8.8 billion is green, up to 12 billion
  // yellow, and above that red.
  if (m * 0.55 >= need) return "green";
  if (m * 0.75 >= need) return "yellow";
  return "red";
}

std::uint32_t auto_context(std::uint64_t memory, std::uint64_t model_size) {
  if (memory == 0) return 4096;
  double tokens = (static_cast<double>(memory) * 0.55 - static_cast<double>(model_size) -
                   static_cast<double>(overhead_bytes)) /
                  plan_bytes_per_token;
  // Written as a negation so that it catches a negative result, when the model alone exceeds the
  // budget, and also a value that is not a number.
  if (!(tokens > 0)) tokens = 0;
  // Converting a double too large for the integer type is undefined, so it is capped first.
  std::uint64_t whole = tokens >= 1e18 ? std::uint64_t{1'000'000'000'000'000'000} : static_cast<std::uint64_t>(tokens);
  if (whole < 4096) return 4096;
  std::uint64_t cap = memory > 31'999'999'999ULL ? 32'768 : 16'384;
  // Rounds down to a multiple of 2048: 10,000 tokens become 8192. The result lies between 4096 and
  // the cap.
  return static_cast<std::uint32_t>(std::min(whole / 2048 * 2048, cap));
}

std::uint64_t model_need_bytes(std::uint64_t total_size, std::uint64_t memory, std::optional<std::uint64_t> measured_mem) {
  if (measured_mem) return *measured_mem;
  std::uint64_t context = std::uint64_t{auto_context(memory, total_size)} * need_bytes_per_token;
  // The context part is at most 32,768 times 80,000, so only this addition can overflow; it then
  // stays at the largest value.
  return total_size > std::numeric_limits<std::uint64_t>::max() - context ? std::numeric_limits<std::uint64_t>::max()
                                                                           : total_size + context;
}

std::uint64_t room_bytes(std::uint64_t total_bytes, std::uint64_t used_bytes, std::optional<std::uint64_t> engine_bytes,
                         std::string_view pressure) {
  std::uint64_t room = total_bytes > used_bytes ? total_bytes - used_bytes : 0;
  // The engine's own memory counts as room. With 16 billion in total, 10 used and 4 of that the
  // engine's, 10 remain, or 8.5 after the normal reserve.
  if (engine_bytes)
    room = room > std::numeric_limits<std::uint64_t>::max() - *engine_bytes ? std::numeric_limits<std::uint64_t>::max()
                                                                             : room + *engine_bytes;
  auto level = text::trim_ascii(pressure);
  // An empty level counts as normal; any other word takes the larger reserve.
  std::uint64_t reserve = level == "normal" || level.empty() ? normal_reserve : tight_reserve;
  return room > reserve ? room - reserve : 0;
}

std::string fit_line(std::uint64_t total_size, std::uint64_t memory, const std::vector<std::uint64_t>& reply_ms) {
  std::string line;
  std::string_view cls = memory == 0 ? "yellow" : fit_class(total_size, memory);
  if (cls == "green")
    line = "Fits this computer's memory easily.";
  else if (cls == "yellow")
    line = "Fits this computer's memory, with little room for other apps.";
  else
    line = "Too big for this computer's memory.";
  line += ' ';
  if (reply_ms.size() < 3) return line + "Its speed on this computer has not been measured yet.";
  std::vector<std::uint64_t> sorted = reply_ms;
  std::sort(sorted.begin(), sorted.end());
  // The middle value keeps one very slow answer from skewing the figure; with an even count it is
  // the upper of the two.
  std::uint64_t middle = sorted[sorted.size() / 2];
  // Rounds to the nearest second but never below one: 1,499 ms gives 1, 1,500 gives 2, and 400
  // gives 1.
  std::uint64_t seconds = std::max<std::uint64_t>(1, middle / 1000 + (middle % 1000 >= 500 ? 1 : 0));
  return line + "Its answers on this computer have taken about " + std::to_string(seconds) +
         (seconds == 1 ? " second each." : " seconds each.");
}

StartOptions launch_options(const Settings& settings, std::string_view model_file) {
  StartOptions o;
  auto key = text::trim_ascii(settings.api_key);
  // A key of blanks alone is left unset.
  if (!key.empty()) o.api_key = std::string(key);
  o.mmproj = models::vision_projector_path(model_file);
  // A length of 0 in the settings means it is chosen from memory and model size.
  o.ctx_size = settings.context_length != 0
                   ? settings.context_length
                   : auto_context(platform::total_ram_bytes(), models::model_file_size(model_file));
  o.parallel = settings.parallel_slots;
  o.lan = settings.lan_enabled;
  return o;
}

}  // namespace tovrin::fit
