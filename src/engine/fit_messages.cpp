/*
 * Estimates how many tokens a chat takes and leaves out old turns so that it fits the window of
 * the engine that runs. fit_messages gets the window from engine_window, sets room aside for the
 * answer and the caller's extra tokens, sizes the messages with estimate_message_tokens and cuts
 * between the leading system messages and the last message. Sizes come from counting characters,
 * so they are approximate. drop_tool_turns is a separate pass that needs no engine.
 */
#include "engine/fit_messages.h"

#include <algorithm>

#include "engine/engine.h"
#include "models/models.h"
#include "platform/events.h"
#include "platform/shell.h"

namespace tovrin::engine {

namespace {

// Counts UTF-8 code points by skipping continuation bytes, which have the form 10xxxxxx: "né" is
// three bytes but counts 2.
std::uint64_t scalar_count(std::string_view text) {
  std::uint64_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Rounds up, so 7 characters give (7 + 2) / 3 = 3 tokens and empty text gives 0.
std::uint64_t text_tokens(std::string_view text) { return (scalar_count(text) + chars_per_token - 1) / chars_per_token; }

bool has_role(const Json& message, std::string_view role) {
  if (!message.is_object()) return false;
  auto r = message.find("role");
  return r != message.end() && r->is_string() && r->get_ref<const std::string&>() == role;
}

bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
}

}  // namespace

std::optional<std::uint32_t> engine_window(Engine& engine, const Settings& settings) {
  auto model = engine.running_model();
  if (!model) return std::nullopt;
  // The window follows the engine that runs: the options it was started
  // with; saved settings count from its next start.
  if (auto started = engine.running_options())
    return started->ctx_size / std::max<std::uint32_t>(started->parallel, 1);
  // Without recorded start options the window is worked out from the settings: a context of 8192
  // over 2 slots gives 4096, and the max keeps 0 slots from dividing by zero.
  fit::StartOptions options = fit::launch_options(settings, *model);
  return options.ctx_size / std::max<std::uint32_t>(settings.parallel_slots, 1);
}

std::uint64_t estimate_message_tokens(const Json& message) {
  std::uint64_t total = message_overhead_tokens;
  if (!message.is_object()) return total;
  if (auto content = message.find("content"); content != message.end()) {
    if (content->is_string()) {
      total += text_tokens(content->get_ref<const std::string&>());
    } else if (content->is_array()) {
      for (const auto& part : *content) {
        if (!part.is_object()) continue;
        auto type = part.find("type");
        if (type == part.end() || !type->is_string()) continue;
        const auto& t = type->get_ref<const std::string&>();
        if (t == "image_url" || t == "image") {
          total += picture_tokens;
        } else if (t == "text") {
          auto text = part.find("text");
          if (text != part.end() && text->is_string()) total += text_tokens(text->get_ref<const std::string&>());
        }
      }
    }
  }
  // Calls are sized as their JSON text; the replace handler keeps invalid UTF-8 in them from
  // throwing.
  if (auto calls = message.find("tool_calls"); calls != message.end())
    total += text_tokens(calls->dump(-1, ' ', false, Json::error_handler_t::replace));
  return total;
}

Json fit_messages(Engine& engine, platform::Shell& shell, const Settings& settings, const Json& messages,
                  std::uint64_t extra_tokens) {
  auto window = engine_window(engine, settings);
  if (!window || !messages.is_array()) return messages;

  const std::uint64_t w = *window;
  // A window of 4096 with max_tokens 0 reserves 1024, leaving 3072, or 2572 after 500 extra
  // tokens. The comparisons below stop the unsigned subtractions from wrapping to a huge budget.
  std::uint64_t reserve = settings.max_tokens != 0 ? std::min<std::uint64_t>(w / 2, settings.max_tokens)
                                                   : std::min<std::uint64_t>(w / 4, 1024);
  std::uint64_t budget = w > reserve ? w - reserve : 0;
  budget = budget > extra_tokens ? budget - extra_tokens : 0;

  const std::size_t n = messages.size();
  std::vector<std::uint64_t> sizes;
  sizes.reserve(n);
  std::uint64_t sum = 0;
  for (const auto& m : messages) {
    sizes.push_back(estimate_message_tokens(m));
    sum += sizes.back();
  }
  if (sum <= budget || n < 3) return messages;

  std::size_t head = 0;
  while (head < n && has_role(messages[head], "system")) ++head;
  if (head == n) return messages;

  // The head and the last message stay; the history between them is left
  // out from the oldest until it fits and starts at a user message.
  const std::size_t last = n - 1;
  std::size_t first_kept = head;
  // With budget 100 and sizes system 20, user 50, assistant 40, user 30, the sum 140 falls to 90,
  // which fits, but the assistant turn goes too because history must start at a user message. The
  // loop ends at the last message even if the list is still over budget.
  while (first_kept < last && (sum > budget || !has_role(messages[first_kept], "user"))) {
    sum -= sizes[first_kept];
    ++first_kept;
  }
  const std::size_t left_out = first_kept - head;
  // The sum is over budget on entry to the loop, so this is zero only when the last message
  // directly follows the head.
  if (left_out == 0) return messages;

  Json out = Json::array();
  for (std::size_t i = 0; i < head; ++i) out.push_back(messages[i]);
  for (std::size_t i = first_kept; i < n; ++i) out.push_back(messages[i]);
  // A failure to send only costs the page its notice.
  (void)platform::emit_number_event(shell, "context-fitted", left_out);
  return out;
}

Json drop_tool_turns(const Json& messages) {
  if (!messages.is_array()) return messages;
  Json out = Json::array();
  for (const auto& m : messages) {
    if (!m.is_object()) {
      out.push_back(m);
      continue;
    }
    if (has_role(m, "tool")) continue;
    if (has_role(m, "assistant")) {
      auto calls = m.find("tool_calls");
      auto content = m.find("content");
      // Content that is missing, not a string or only whitespace counts as no words; an assistant
      // message with both words and calls stays and loses just the calls.
      bool only_calls = calls != m.end() && calls->is_array() && !calls->empty() &&
                        (content == m.end() || !content->is_string() ||
                         is_blank(content->get_ref<const std::string&>()));
      if (only_calls) continue;
    }
    Json kept = m;
    kept.erase("tool_calls");
    out.push_back(std::move(kept));
  }
  return out;
}


}  // namespace tovrin::engine
