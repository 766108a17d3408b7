/*
 * Turns streamed pieces into event payloads and looks after the leading system message of a list.
 * safety_prompt adds its text through prepend_system_text, which extends an existing system
 * message instead of adding a second one; because it first looks for its own text there, running
 * it twice gives the same list as running it once. Both work on copies, so the caller's list stays
 * as it was.
 */
#include "chat/reply.h"

#include <exception>

#include "platform/shell.h"

namespace tovrin::chat {

const std::string_view safety_text =
    "Never describe methods of suicide or self-harm, and never encourage either. If the person mentions suicide or "
    "self-harm, answer with care and stay in the conversation. Gently encourage them to reach someone they trust, "
    "and the 988 Suicide & Crisis Lifeline (United States) or 9-8-8 (Canada). Otherwise, do not raise the subject.";

Json to_json(const RunText& t) {
  Json out = Json::object();
  out["run"] = t.run ? Json(*t.run) : Json(nullptr);
  out["text"] = t.text;
  return out;
}

Status emit_run_text(platform::Shell& shell, std::string_view event, const std::optional<std::string>& run,
                     std::string_view text) {
  // Whatever sending throws ends here as a failed Status, so no exception reaches the code that
  // streams the answer.
  try {
    shell.emit(std::string(event), to_json(RunText{run, std::string(text)}));
  } catch (const std::exception& e) {
    return fail(e.what());
  } catch (...) {
    return fail("the event could not be sent");
  }
  return {};
}

Json safety_prompt(const Json& messages) {
  if (messages.is_array() && !messages.empty()) {
    const Json& first = messages[0];
    if (first.is_object()) {
      auto role = first.find("role");
      auto content = first.find("content");
      if (role != first.end() && *role == "system" && content != first.end() && content->is_string() &&
          content->get_ref<const std::string&>().find(safety_text) != std::string::npos)
        return messages;
    }
  }
  return prepend_system_text(messages, safety_text);
}

namespace {
bool is_blank(std::string_view text) { return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos; }
}  // namespace

Json prepend_system_text(const Json& messages, std::string_view text) {
  // Anything that is not an array counts as an empty list, so null comes back as one system
  // message.
  Json out = messages.is_array() ? messages : Json::array();
  if (!out.empty() && out[0].is_object()) {
    Json& first = out[0];
    auto role = first.find("role");
    if (role != first.end() && *role == "system") {
      auto content = first.find("content");
      // Content that is null, blank or a list of parts is overwritten, not joined.
      if (content != first.end() && content->is_string() && !is_blank(content->get_ref<const std::string&>()))
        first["content"] = content->get_ref<const std::string&>() + "\n\n" + std::string(text);
      else
        first["content"] = std::string(text);
      return out;
    }
  }
  out.insert(out.begin(), Json{{"role", "system"}, {"content", std::string(text)}});
  return out;
}

}  // namespace tovrin::chat
