#include "inbox/inbox.h"

namespace tovrin::inbox {

void add_commands(dispatch::Table& table, engine::Engine& engine) {
  using dispatch::Kind;
  table.add("inbox_list", Kind::main_thread, [](const dispatch::Args&) -> Result<Json> {
    Json out = Json::array();
    for (const auto& item : inbox_list()) out.push_back(to_json(item));
    return out;
  });
  table.add("inbox_classify", Kind::task, [&engine](const dispatch::Args& args) -> Result<Json> {
    TOVRIN_TRY(name, args.required<std::string>("name"));
    TOVRIN_TRY(suggestion, suggest_folder(engine, name));
    return to_json(suggestion);
  });
  table.add("inbox_file", Kind::main_thread, [](const dispatch::Args& args) -> Result<Json> {
    TOVRIN_TRY(name, args.required<std::string>("name"));
    TOVRIN_TRY(folder, args.required<std::string>("folder"));
    TOVRIN_TRY(filed, inbox_file(name, folder));
    return to_json(filed);
  });
  table.add("inbox_unfile", Kind::main_thread, [](const dispatch::Args& args) -> Result<Json> {
    TOVRIN_TRY(value, args.required<Json>("filed"));
    auto filed = filed_from_json(value);
    if (!filed) return fail(args.prefix("filed") + filed.error());
    if (auto done = inbox_unfile(*filed); !done) return fail(done.error());
    return nullptr;
  });
  table.add("inbox_add", Kind::main_thread, [](const dispatch::Args& args) -> Result<Json> {
    TOVRIN_TRY(path, args.required<std::string>("path"));
    TOVRIN_TRY(name, inbox_add(path));
    return name;
  });
  table.add("inbox_trash", Kind::main_thread, [](const dispatch::Args& args) -> Result<Json> {
    TOVRIN_TRY(name, args.required<std::string>("name"));
    TOVRIN_TRY(trashed, inbox_trash(name));
    return to_json(trashed);
  });
  table.add("inbox_untrash", Kind::main_thread, [](const dispatch::Args& args) -> Result<Json> {
    TOVRIN_TRY(value, args.required<Json>("trashed"));
    auto trashed = trashed_from_json(value);
    if (!trashed) return fail(args.prefix("trashed") + trashed.error());
    TOVRIN_TRY(name, inbox_untrash(*trashed));
    return name;
  });
}

}  // namespace tovrin::inbox
