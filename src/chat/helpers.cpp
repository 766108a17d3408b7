#include "chat/helpers.h"

#include <clocale>
#include <cctype>
#include <cwctype>
#include <locale.h>

#include "core/text.h"
#include "platform/shell.h"

namespace tovrin::chat {

namespace {

bool is_role(const Json& m, std::string_view role) {
  if (!m.is_object()) return false;
  auto r = m.find("role");
  return r != m.end() && r->is_string() && r->get_ref<const std::string&>() == role;
}

// Every text a user message carries: its content string or its text parts.
template <class F>
void each_user_text(const Json& messages, F&& f) {
  if (!messages.is_array()) return;
  for (const auto& m : messages) {
    if (!is_role(m, "user")) continue;
    auto c = m.find("content");
    if (c == m.end()) continue;
    if (c->is_string()) {
      f(c->get_ref<const std::string&>());
    } else if (c->is_array()) {
      for (const auto& part : *c)
        if (part.is_object())
          if (auto t = part.find("text"); t != part.end() && t->is_string()) f(t->get_ref<const std::string&>());
    }
  }
}

bool is_blank(std::string_view s) { return s.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos; }

// Decodes one UTF-8 code point at `i` (moving past it); bad bytes count as
// one U+FFFD each.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t cp = len == 1 ? c : c & (0xFF >> (len + 1));
  for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

bool is_unicode_alpha(char32_t cp) {
  static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
  if (utf8) return iswalpha_l(static_cast<wint_t>(cp), utf8) != 0;
  return true;
}

// The words of a text: maximal runs of letters and digits (any character
// beyond ASCII counts as a letter).
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c >= 0x80) {
      word += ch;
    } else if (!word.empty()) {
      out.push_back(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

bool has_word(const std::vector<std::string>& ws, std::initializer_list<std::string_view> wanted) {
  for (const auto& w : ws)
    for (auto x : wanted)
      if (w == x) return true;
  return false;
}

}  // namespace

std::string newest_user_text(const Json& messages) {
  if (!messages.is_array()) return "";
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (!is_role(*it, "user")) continue;
    auto c = it->find("content");
    if (c == it->end()) return "";
    if (c->is_string()) return c->get<std::string>();
    if (!c->is_array()) return "";
    std::string out;
    bool first = true;
    for (const auto& part : *c) {
      if (!part.is_object()) continue;
      auto t = part.find("text");
      if (t == part.end() || !t->is_string()) continue;
      if (!first) out += ' ';
      out += t->get_ref<const std::string&>();
      first = false;
    }
    return out;
  }
  return "";
}

bool has_attached_file(const Json& messages) {
  bool found = false;
  each_user_text(messages, [&](const std::string& t) { found = found || t.find(attached_file_marker) != std::string::npos; });
  return found;
}

bool has_picture_part(const Json& messages) {
  if (!messages.is_array()) return false;
  for (const auto& m : messages) {
    if (!is_role(m, "user")) continue;
    auto c = m.find("content");
    if (c == m.end() || !c->is_array()) continue;
    for (const auto& part : *c)
      if (part.is_object())
        if (auto t = part.find("type"); t != part.end() && *t == "image_url") return true;
  }
  return false;
}

bool asks_about_unreadable(std::string_view text) {
  std::string t = text::lower_ascii(text);
  for (std::size_t at; (at = t.find("\xE2\x80\x99")) != std::string::npos;) t.replace(at, 3, "'");
  auto ws = words(t);
  if (!has_word(ws, {"you", "tovrin"})) return false;
  static constexpr std::string_view phrases[] = {
      "can't read",   "cannot read",      "can not read",     "couldn't read",     "could not read",
      "unable to read", "not able to read", "can't open",     "cannot open",       "didn't read",
      "did not read", "unreadable",       "can you not read", "can't you read",    "couldn't you read",
      "could you not read", "do you not read", "don't you read"};
  bool phrase = false;
  for (auto p : phrases) phrase = phrase || t.find(p) != std::string::npos;
  if (!phrase) return false;
  return has_word(ws, {"pdf", "pdfs", "file", "files", "papers", "document", "documents"});
}

std::size_t count_lines(const std::optional<std::string>& text) {
  if (!text) return 0;
  std::size_t n = 0, start = 0;
  std::string_view s = *text;
  while (true) {
    auto end = s.find('\n', start);
    if (!is_blank(s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start))) ++n;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return n;
}

std::optional<std::string> memory_read_step(std::size_t lines) {
  if (lines == 0) return std::nullopt;
  if (lines == 1) return "Read 1 line from memory";
  return "Read " + std::to_string(lines) + " lines from memory";
}

ChatContext restaff_context(const ChatContext& ctx, std::string member_id) {
  ChatContext out = ctx;
  out.staff = std::move(member_id);
  return out;
}

void emit_calendar_steps(platform::Shell& shell, const ChatContext& ctx, std::vector<ChatStep>& steps,
                         const CalendarPart& part) {
  (void)emit_step_running(shell, ctx, "calendar", "Checking your calendar");
  ChatStep done = build_step(ctx, "calendar", "done", "Checked your calendar");
  if (part.left_out) done.detail.push_back(*part.left_out);
  (void)emit_chat_step(shell, done);
  steps.push_back(std::move(done));
}

ChatReply app_reply(platform::Shell& shell, const ChatContext& ctx, std::string_view text) {
  return emit_chat_token(shell, ctx.run, text, "app");
}

Result<ChatReply> remember_reply(platform::Shell& shell, const ChatContext& ctx, const std::string& to_remember,
                                 const ProposeMemory& propose) {
  auto proposal = propose(to_remember);
  if (!proposal) return fail(proposal.error());
  if (!proposal->which.empty())
    return app_reply(shell, ctx, "Got it. Press Remember It in Household > Memory, and Tovrin will keep that.");
  ChatReply r = app_reply(shell, ctx, "Got it. Press Remember It to keep that, or decide later in Household > Memory.");
  r.remember_id = proposal->id;
  return r;
}

std::optional<std::string> almost_empty_pdf_reply(std::string_view text) {
  std::vector<std::string> names;
  std::size_t at = text.find(attached_file_marker);
  while (at != std::string_view::npos) {
    std::size_t start = at + attached_file_marker.size();
    std::size_t next = text.find(attached_file_marker, start);
    std::string_view piece = text.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start);
    at = next;
    std::size_t eol = piece.find('\n');
    std::string_view header = piece.substr(0, eol);
    std::string_view body = eol == std::string_view::npos ? std::string_view{} : piece.substr(eol + 1);
    if (header.empty() || header.back() != ']') continue;
    std::string_view name = header.substr(0, header.size() - 1);
    constexpr std::string_view cut = " (truncated)";
    if (name.ends_with(cut)) name.remove_suffix(cut.size());
    if (!text::lower_ascii(name).ends_with(".pdf")) continue;
    std::size_t letters = 0;
    for (std::size_t i = 0; i < body.size() && letters < 20;) {
      char32_t cp = next_code_point(body, i);
      if (cp < 0x80 ? is_unicode_alpha(cp) : cp >= 0xAA && is_unicode_alpha(cp)) ++letters;
    }
    if (letters < 20) names.emplace_back(name);
  }
  if (names.empty()) return std::nullopt;
  if (names.size() == 1)
    return "Tovrin found almost no text in " + names[0] +
           ", so it did not ask the AI. It may be a scan or a photo of a page. Type the part you need, or attach a "
           "screenshot of the page if you have a model that can see pictures.";
  std::string list;
  for (std::size_t i = 0; i + 1 < names.size(); ++i) list += (i ? ", " : "") + names[i];
  list += " and " + names.back();
  return "Tovrin found almost no text in " + list +
         ", so it did not ask the AI. They may be scans or photos of pages. Type the part you need, or attach "
         "screenshots of the pages if you have a model that can see pictures.";
}

}  // namespace tovrin::chat
