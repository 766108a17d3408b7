/*
 * Turns a stored chat into a Markdown file and asks the file manager to show it. The command
 * passes its id to export_conversation, which loads the chat, makes sure the Exports folder
 * exists, builds the name and text, writes the file and only then reveals it. A failure up to the
 * write fails the export; a failed reveal still returns the path.
 */
#include "conversations/conversations.h"

#include <unicode/uchar.h>

#include "conversations/chars.h"
#include "core/files.h"
#include "core/text.h"
#include "platform/open.h"

namespace tovrin::chat {
namespace {

bool kept_in_stem(char32_t c) {
  if (c == U'-') return true;
  auto ch = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(ch, UCHAR_ALPHABETIC)) return true;
  auto mask = U_GET_GC_MASK(ch);
  return (mask & (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) != 0;
}

}  // namespace

std::string export_file_name(std::string_view title, std::string_view id) {
  std::u32string stem;
  // A run of dropped characters becomes one space, added only when a kept character follows, so "
  // Tax: 2024!" gives "Tax 2024".
  bool gap = false;
  for (char32_t c : to_u32(title)) {
    if (!kept_in_stem(c)) {
      gap = true;
      continue;
    }
    if (gap && !stem.empty()) stem.push_back(U' ');
    gap = false;
    stem.push_back(c);
  }
  // Cut while still in code points, so no character's UTF-8 bytes are split.
  if (stem.size() > 60) stem.resize(60);
  std::string name = stem.empty() ? "chat" : to_utf8(stem);
  // The id keeps chats with the same title in separate files.
  return name + " (" + std::string(id) + ").md";
}

std::string export_markdown(const Conversation& c) {
  std::string out = "# " + c.row.title + "\n\n";
  if (c.row.agent_id) out += "Agent: " + *c.row.agent_id + "\n\n";
  if (!c.messages.is_array()) return out;
  for (const auto& m : c.messages) {
    // The type is checked before each read, so a malformed message is still written: any role but
    // "user" gets the "Tovrin" label, and content that is not a string leaves the body empty.
    bool from_user = m.is_object() && m.contains("role") && m.at("role").is_string() && m.at("role").get<std::string>() == "user";
    std::string content;
    if (m.is_object() && m.contains("content") && m.at("content").is_string()) content = m.at("content").get<std::string>();
    out += std::string("**") + (from_user ? "You" : "Tovrin") + ":**\n\n" + content + "\n\n---\n\n";
  }
  return out;
}

Result<Exported> export_conversation(std::string_view id) {
  TOVRIN_TRY(c, read_conversation_file(id));
  TOVRIN_TRY(household, household_dir());
  fs::path dir = household / "Exports";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(os_error_text(ec.value()));
  fs::path path = dir / export_file_name(c.row.title, c.row.id);
  // Written whole: a write that fails leaves the earlier export, or none.
  if (auto written = write_atomic(path, export_markdown(c)); !written) return fail(written.error());
  // The file is there either way; a household that is not shown it learns
  // where it went.
  Exported out{text::scrub_utf8(path.string()), std::nullopt};
  if (auto shown = platform::reveal(path); !shown)
    out.not_shown = "Chat exported to " + text::display_path(path) + ", but this computer could not show it. " + shown.error();
  return out;
}

void add_export_commands(dispatch::Table& t) {
  t.add("export_conversation", dispatch::Kind::task, [](const dispatch::Args& args) -> Result<Json> {
    TOVRIN_TRY(id, args.required<std::string>("id"));
    TOVRIN_TRY(exported, export_conversation(id));
    return Json{{"path", exported.path}, {"not_shown", exported.not_shown ? Json(*exported.not_shown) : Json(nullptr)}};
  });
}

}  // namespace tovrin::chat
