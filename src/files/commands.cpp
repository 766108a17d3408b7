// The household file commands, the version history commands and the folder tree.
#include "files/files.h"

namespace tovrin::files {

// Registers the handlers by which the page reaches this namespace's functions. Each handler but
// the tree's takes its arguments by name, makes its call and turns the result into JSON; a bad
// argument or a failed call ends it early with that error. The read and write handlers return an
// Answer, so a failure's kind travels with its text. The only thing held between calls is the
// statistics walk, which the tree handler keeps as its own copy.
void add_commands(dispatch::Table& t, FolderStatsWalk stats) {
  using dispatch::Kind;
  t.add("tovrin_list", Kind::main_thread, [](const dispatch::Args& args) -> Result<Json> {
    TOVRIN_TRY(rel, args.required<std::string>("rel"));
    TOVRIN_TRY(depth, args.required<std::uint32_t>("depth"));
    // A depth above 4 is not refused; list_folder lowers it to 4.
    TOVRIN_TRY(rows, list_folder(rel, depth));
    Json out = Json::array();
    for (const auto& row : rows) out.push_back(to_json(row));
    return out;
  });
  t.add("tovrin_read_text", Kind::main_thread, [](const dispatch::Args& args) -> Answer<Json> {
    TOVRIN_TRY(rel, args.required<std::string>("rel"));
    TOVRIN_TRY(whole, args.optional<bool>("whole"));
    TOVRIN_TRY(read, read_text(rel, whole.value_or(false)));
    // A two-element array: the text, then true when the file was longer than the limit and the
    // text was cut.
    return Json::array({read.first, read.second});
  });
  t.add("tovrin_write_text", Kind::main_thread, [](const dispatch::Args& args) -> Answer<Json> {
    TOVRIN_TRY(rel, args.required<std::string>("rel"));
    TOVRIN_TRY(content, args.required<std::string>("text"));
    TOVRIN_TRY(base, args.optional<std::string>("base"));
    // Without "base" the save skips the change check. An empty "base" is still checked, and
    // matches only an empty or absent file.
    TOVRIN_TRY(path, save_edited_file(rel, content, base ? std::optional<std::string_view>(*base) : std::nullopt));
    return Json(path);
  });
  t.add("tovrin_delete", Kind::main_thread, [](const dispatch::Args& args) -> Result<Json> {
    TOVRIN_TRY(rel, args.required<std::string>("rel"));
    if (auto done = delete_path(rel); !done) return fail(done.error());
    return Json(nullptr);
  });
  t.add("tovrin_reveal", Kind::task, [](const dispatch::Args& args) -> Result<Json> {
    TOVRIN_TRY(rel, args.required<std::string>("rel"));
    if (auto done = reveal_path(rel); !done) return fail(done.error());
    return Json(nullptr);
  });
  t.add("tovrin_history", Kind::main_thread, [](const dispatch::Args& args) -> Result<Json> {
    TOVRIN_TRY(rel, args.required<std::string>("rel"));
    TOVRIN_TRY(rows, history_rows(rel));
    Json out = Json::array();
    for (const auto& row : rows) out.push_back(to_json(row));
    return out;
  });
  t.add("tovrin_history_read", Kind::main_thread, [](const dispatch::Args& args) -> Result<Json> {
    TOVRIN_TRY(rel, args.required<std::string>("rel"));
    TOVRIN_TRY(stamp, args.required<std::uint64_t>("stampMs"));
    TOVRIN_TRY(content, read_version(rel, stamp));
    return Json(content);
  });
  t.add("tovrin_history_restore", Kind::main_thread, [](const dispatch::Args& args) -> Result<Json> {
    TOVRIN_TRY(rel, args.required<std::string>("rel"));
    TOVRIN_TRY(stamp, args.required<std::uint64_t>("stampMs"));
    TOVRIN_TRY(path, restore_version(rel, stamp));
    return Json(path);
  });
  // Never fails: a walk that cannot run gives an empty tree.
  t.add("tovrin_tree", Kind::task, [stats](const dispatch::Args&) -> Result<Json> {
    // The catch also covers exceptions thrown by the statistics walk, so the page gets an empty
    // array.
    try {
      return folder_node_json(build_folder_tree(stats));
    } catch (...) {
      return Json::array();
    }
  });
}

}  // namespace tovrin::files
