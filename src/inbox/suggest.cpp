/*
 * Asks a model which filing folder suits an Inbox file and turns its free-form reply into a
 * FilingSuggestion; nothing is moved here. suggest_folder gets the engine's target, lets
 * check_filing_model refuse unsuitable models, and then ask_filing_model reads the text, sends one
 * request and passes the reply to read_filing_answer. A poor reply still gives a suggestion, with
 * a note in place of a folder. A refused model, an unresolved path or a failed request comes back
 * as an error.
 */
#include <sys/stat.h>

#include <algorithm>

#include "core/files.h"
#include "core/json_read.h"
#include "core/record.h"
#include "core/text.h"
#include "files/files.h"
#include "inbox/inbox.h"
#include "inbox/white_space.h"
#include "models/models.h"
#include "retrieval/retrieval.h"

namespace tovrin::inbox {
namespace {

bool is_leave(std::string_view folder) { return text::lower_ascii(folder) == "leave"; }

FilingSuggestion unusable(std::string_view name) {
  return {std::string(name), std::nullopt, 0, "Tovrin could not use the AI's answer."};
}

// The extension a file's text is read by: after the last "." that is not
// the name's first character, lower-cased; empty without one.
std::string extension_of(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return text::lower(name.substr(dot + 1));
}

}  // namespace

bool is_filing_folder(std::string_view folder) {
  // The match is exact, letter case included. inbox_file and inbox_unfile rely on it too, to
  // refuse other destinations.
  return std::find(filing_folders.begin(), filing_folders.end(), folder) != filing_folders.end();
}

Json to_json(const FilingSuggestion& s) {
  return record::fields({{"name", s.name},
                         {"folder", record::or_null(s.folder)},
                         {"confidence", s.confidence},
                         {"note", record::or_null(s.note)}});
}

Status check_filing_model(std::string_view model) {
  std::string_view file = model;
  // Only the part after the last slash is looked up: "a/b/m.gguf" becomes "m.gguf".
  if (auto slash = file.rfind('/'); slash != std::string_view::npos) file.remove_prefix(slash + 1);
  // The catalog's record counts only for its own file, present in the
  // models folder with exactly the catalog's size.
  const catalog::CatalogModel* entry = catalog::entry_named(file);
  bool present = false;
  if (entry) {
    auto folder = models::models_folder();
    struct stat st {};
    // The folder is tested before it is dereferenced. The exact size match keeps a partly
    // downloaded model from counting as present.
    present = folder && ::stat((*folder / std::string(file)).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
              static_cast<std::uint64_t>(st.st_size) == entry->size_bytes;
  }
  if (entry && present && entry->can_file) return {};
  return fail(catalog::cannot_file_line(model, "file"));
}

std::string filing_user_message(std::string_view name, std::string_view text) {
  return "File name: " + std::string(name) + "\nFirst page text: " + std::string(text);
}

FilingSuggestion read_filing_answer(std::string_view name, std::string_view content) {
  // Takes the span from the first "{" to the last "}", which drops any prose or code fence around
  // the object. Without such a span the answer is unusable.
  auto open = content.find('{');
  auto close = content.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return unusable(name);
  auto read = json_read::parse_value(content.substr(open, close - open + 1));
  if (!read) return unusable(name);
  const Json& parsed = *read;

  std::string folder;
  double confidence = 0;
  if (parsed.is_object()) {
    if (auto it = parsed.find("folder"); it != parsed.end() && it->is_string()) {
      // White space and outer slashes are dropped before the comparison, so " /Bills/ " is read as
      // "Bills".
      std::string_view f = text::trim(it->get_ref<const std::string&>());
      while (!f.empty() && f.front() == '/') f.remove_prefix(1);
      while (!f.empty() && f.back() == '/') f.remove_suffix(1);
      folder = std::string(f);
    }
    if (auto it = parsed.find("confidence"); it != parsed.end() && it->is_number()) confidence = it->get<double>();
  }
  // The clamp must come before the cast, since converting a negative or too large double to an
  // unsigned integer is undefined. 87.9 gives 87 and 250 gives 100; a missing or non-numeric
  // confidence stays 0.
  confidence = std::clamp(confidence, 0.0, 100.0);
  auto whole = static_cast<std::uint32_t>(confidence);

  FilingSuggestion out{std::string(name), std::nullopt, whole, std::nullopt};
  if (folder.empty() || is_leave(folder)) {
    out.note = "Nowhere obvious for this one, so it stays here.";
  } else if (is_filing_folder(folder)) {
    // A confidence equal to the minimum is enough. Below it the number is kept, but the folder is
    // named only in the note.
    if (whole >= filing_min_confidence)
      out.folder = folder;
    else
      out.note = "Not sure enough about " + folder + " to suggest it.";
  } else {
    out.confidence = 0;
    out.note = "The AI suggested a folder that does not exist.";
  }
  return out;
}

Result<FilingSuggestion> ask_filing_model(std::string_view name, const engine::EngineTarget& target) {
  TOVRIN_TRY(path, files::resolve("Inbox/" + std::string(name)));
  // This stands in when the file cannot be read or holds only white space, so the model can still
  // judge by the name.
  std::string text = "(no readable text)";
  if (auto read = retrieval::read_file_text(path, extension_of(name))) {
    // The cut comes before the trim, so leading white space uses up part of the limit. The kept
    // view points into the text just read, which ends with this block, so it is copied out.
    std::string_view kept = text::trim(first_chars(*read, filing_text_chars));
    if (!kept.empty()) text = std::string(kept);
  }

  engine::OneOffRequest request;
  request.base_url = target.base_url;
  request.api_key = target.api_key;
  request.model = target.model;
  request.messages = Json::array({record::fields({{"role", "system"}, {"content", std::string(FILING_PROMPT)}}),
                                  record::fields({{"role", "user"}, {"content", filing_user_message(name, text)}})});
  request.temperature = 0.0f;
  // A reply cut off before any closing brace ends as an unusable answer in read_filing_answer.
  request.max_tokens = 80;
  TOVRIN_TRY(completion, engine::complete_once(request));

  // Stays empty when the message has no string content; read_filing_answer then finds no braces
  // and gives the unusable suggestion.
  std::string content;
  if (completion.message.is_object())
    if (auto it = completion.message.find("content"); it != completion.message.end() && it->is_string())
      content = it->get<std::string>();
  return read_filing_answer(name, content);
}

Result<FilingSuggestion> suggest_folder(engine::Engine& engine, std::string_view name) {
  TOVRIN_TRY(target, engine.task_target());
  // The gate comes before the file is read or anything is sent to the model.
  if (auto gate = check_filing_model(target.model_file); !gate) return fail(gate.error());
  return ask_filing_model(name, target.target);
}

}  // namespace tovrin::inbox
