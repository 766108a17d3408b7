/*
 * Turns the records of a chat turn into JSON, sends its progress steps and text pieces to the
 * shell as events, and puts system text at the head of a message list. Both kinds of event go
 * through one helper that turns a thrown exception into a failed Status, so a broken send does not
 * unwind the turn. The functions keep no state of their own: steps gather in the caller's vector,
 * and message lists are returned as new values.
 */
#include "replies/replies.h"

#include <exception>

#include "core/record.h"
#include "platform/shell.h"

namespace tovrin::chat {

// safety_prompt looks for these exact words, so after a change of wording a list holding the older
// text no longer matches and gets the new text added after it.
const std::string_view safety_text =
    "Never describe methods of suicide or self-harm, and never encourage either. If the person mentions suicide or "
    "self-harm, answer with care and stay in the conversation. Gently encourage them to reach someone they trust, "
    "and the 988 Suicide & Crisis Lifeline (United States) or 9-8-8 (Canada). Otherwise, do not raise the subject.";

Json to_json(const RunText& t) {
  Json out = Json::object();
  out["run"] = record::or_null(t.run);
  out["text"] = t.text;
  return out;
}

Json to_json(const ToolRun& r) {
  return record::fields({{"id", r.id},
                         {"server", r.server},
                         {"tool", r.tool},
                         {"ok", r.ok},
                         {"result", r.result},
                         {"arguments", r.arguments},
                         {"put_back", record::or_null(r.put_back)},
                         {"skipped", record::or_null(r.skipped)}});
}

Json to_json(const ChatStep& s) {
  Json out = record::fields({{"key", s.key},
                             {"state", s.state},
                             {"text", s.text},
                             {"run", record::or_null(s.run)},
                             {"staff", record::or_null(s.staff)}});
  // Left out when empty, whereas run and staff are written as null when unset.
  if (!s.detail.empty()) out["detail"] = s.detail;
  return out;
}

Json tool_runs_json(const std::vector<ToolRun>& runs) {
  Json out = Json::array();
  for (const auto& r : runs) out.push_back(to_json(r));
  return out;
}

void write_optional_u32_field(Json& out, const char* key, const std::optional<std::uint32_t>& value) {
  out[key] = record::or_null(value);
}

Json chat_reply_json(const ChatReply& r) {
  Json out = record::fields({{"reply", r.reply},
                             {"reasoning", r.reasoning},
                             {"tokens", r.tokens},
                             {"ms", r.ms},
                             {"first_token_ms", record::or_null(r.first_token_ms)},
                             {"cancelled", r.cancelled}});
  // These two counts are written even when unset, as null; the members below are left out instead.
  write_optional_u32_field(out, "prompt_tokens", r.prompt_tokens);
  write_optional_u32_field(out, "completion_tokens", r.completion_tokens);
  if (!r.tools.empty()) out["tools"] = tool_runs_json(r.tools);
  if (r.source) out["source"] = *r.source;
  if (r.read_calendar) out["read_calendar"] = true;
  if (r.read_untrusted) out["read_untrusted"] = true;
  if (!r.cut_files.empty()) out["cut_files"] = r.cut_files;
  // Tests whether a count is set, not its value, so a count of 0 is still written.
  if (r.cut_chars) out["cut_chars"] = *r.cut_chars;
  if (!r.steps.empty()) {
    Json steps = Json::array();
    for (const auto& s : r.steps) steps.push_back(to_json(s));
    out["steps"] = std::move(steps);
  }
  if (r.asked_staff) out["asked_staff"] = *r.asked_staff;
  if (r.remember_id) out["remember_id"] = *r.remember_id;
  return out;
}

ChatStep build_step(const ChatContext& ctx, std::string_view key, std::string_view state, std::string_view text) {
  // The braces fill ChatStep in declaration order; since key, state and text are all strings,
  // reordering those fields would swap their values without a compile error.
  return ChatStep{std::string(key), std::string(state), std::string(text), ctx.run, ctx.staff, {}};
}

namespace {
// Only the send is guarded: callers build the payload first, so an exception thrown while building
// it still reaches them.
Status emit_event(platform::Shell& shell, const std::string& event, const Json& payload) {
  try {
    shell.emit(event, payload);
  } catch (const std::exception& e) {
    return fail(e.what());
  } catch (...) {
    return fail("the event could not be sent");
  }
  return {};
}
}  // namespace

Status emit_chat_step(platform::Shell& shell, const ChatStep& step) {
  return emit_event(shell, "chat-step", to_json(step));
}

Status emit_step_running(platform::Shell& shell, const ChatContext& ctx, std::string_view key, std::string_view text) {
  return emit_chat_step(shell, build_step(ctx, key, "running", text));
}

Status emit_step_done(platform::Shell& shell, const ChatContext& ctx, std::vector<ChatStep>& steps,
                      std::string_view key, std::string_view text) {
  ChatStep step = build_step(ctx, key, "done", text);
  auto sent = emit_chat_step(shell, step);
  // Kept whether or not the send succeeded, so the reply's steps can include one the page never
  // received. The move has to follow the send, which reads the step.
  steps.push_back(std::move(step));
  return sent;
}

ChatReply emit_chat_token(platform::Shell& shell, const std::optional<std::string>& run, std::string_view text,
                          std::string_view source) {
  (void)emit_run_text(shell, "chat-token", run, text);
  ChatReply r;
  r.reply = std::string(text);
  r.source = std::string(source);
  // An exact match: "calendar" sets the flag, "Calendar" does not.
  r.read_calendar = source == "calendar";
  return r;
}

// Source stays unset, so chat_reply_json writes no "source" member. A failed send does not change
// the reply.
ChatReply emit_reply_token(platform::Shell& shell, const std::optional<std::string>& run, std::string_view text) {
  (void)emit_run_text(shell, "chat-token", run, text);
  ChatReply r;
  r.reply = std::string(text);
  return r;
}

Status emit_run_text(platform::Shell& shell, std::string_view event, const std::optional<std::string>& run,
                     std::string_view text) {
  return emit_event(shell, std::string(event), to_json(RunText{run, std::string(text)}));
}

// Looks only at the first message. Applying it to its own result changes nothing, because the text
// is then found there.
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

// Works on a copy and does not check whether the text is already present, so a second call adds it
// again. With the text "X", a system content of "Be brief." becomes "Be brief.\n\nX", and one of
// only spaces becomes "X". Anything but an array counts as an empty list.
Json prepend_system_text(const Json& messages, std::string_view text) {
  Json out = messages.is_array() ? messages : Json::array();
  if (!out.empty() && out[0].is_object()) {
    Json& first = out[0];
    auto role = first.find("role");
    if (role != first.end() && *role == "system") {
      auto content = first.find("content");
      if (content != first.end() && content->is_string() && !is_blank(content->get_ref<const std::string&>()))
        first["content"] = content->get_ref<const std::string&>() + "\n\n" + std::string(text);
      else
        first["content"] = std::string(text);
      return out;
    }
  }
  // Reached when the list is empty or its first entry is not a system message; a system message
  // further down is left as it is.
  out.insert(out.begin(), Json{{"role", "system"}, {"content", std::string(text)}});
  return out;
}

}  // namespace tovrin::chat
