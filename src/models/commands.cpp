// The models' page commands.
#include "files/files.h"
#include "models/hub_http.h"
#include "models/models.h"
#include "platform/machine.h"

namespace tovrin::models {

// Registers the page's local commands; each handler passes a lower call's error on through fail(),
// and those with nothing to return give a JSON null. The engine_facts callback is captured by
// value, because the handlers run long after this call has returned, and it is called anew for
// each command so that the process id and running model are current.
void add_commands(dispatch::Table& t, std::function<EngineFacts()> engine_facts) {
  using dispatch::Kind;
  t.add("installed_models", Kind::main_thread, [](const dispatch::Args&) -> Result<Json> {
    Json out = Json::array();
    for (const auto& m : installed_models_fit()) out.push_back(to_json(m));
    return out;
  });
  t.add("hardware_info", Kind::main_thread, [](const dispatch::Args&) -> Result<Json> {
    return platform::to_json(platform::machine_facts());
  });
  t.add("delete_model", Kind::main_thread, [](const dispatch::Args& args) -> Result<Json> {
    TOVRIN_TRY(file, args.required<std::string>("file"));
    if (auto done = delete_model(file); !done) return fail(done.error());
    return Json(nullptr);
  });
  t.add("reveal_models_dir", Kind::task, [](const dispatch::Args&) -> Result<Json> {
    if (auto done = reveal_models_dir(); !done) return fail(done.error());
    return Json(nullptr);
  });
  t.add("reveal_path", Kind::task, [](const dispatch::Args& args) -> Result<Json> {
    TOVRIN_TRY(path, args.required<std::string>("path"));
    if (auto done = files::open_in_home(path); !done) return fail(done.error());
    return Json(nullptr);
  });
  t.add("import_model", Kind::task, [](const dispatch::Args& args) -> Result<Json> {
    TOVRIN_TRY(path, args.required<std::string>("path"));
    TOVRIN_TRY(name, import_model(path));
    return Json(name);
  });

  t.add("catalog_entries", Kind::main_thread, [](const dispatch::Args&) -> Result<Json> {
    Json out = Json::array();
    for (const auto& row : catalog::catalog_rows()) out.push_back(catalog::row_json(row));
    return out;
  });

  t.add("auto_context_length", Kind::main_thread, [](const dispatch::Args& args) -> Result<Json> {
    TOVRIN_TRY(given, args.optional<std::string>("modelFile"));
    std::string name;
    // A name given by the page is used as it stands, even an empty one; the first listed model
    // stands in only when the argument is absent. With no models at all, the name stays empty.
    if (given) {
      name = *given;
    } else {
      auto names = list_model_files();
      if (!names.empty()) name = names.front();
    }
    return Json(fit::auto_context(platform::total_ram_bytes(), model_file_size(name)));
  });

  t.add("auto_status", Kind::task, [engine_facts](const dispatch::Args&) -> Result<Json> {
    EngineFacts engine = engine_facts();
    // The 0 only fills the parameter when there is no process; the flag before it says whether the
    // id counts.
    memstat::MemorySnapshot snapshot = memstat::memory_snapshot(engine.pid.has_value(), engine.pid.value_or(0));
    // The same snapshot is recorded here and used for the choice below, so both rest on one memory
    // reading.
    auto_choice::record_engine_memory(engine.running_model, snapshot.engine_bytes);
    auto installed = installed_models_fit();
    // The lock is held only while the reply times are loaded; the choice then works on a local
    // value without holding others up.
    ReplyTimes times = [] {
      std::lock_guard lock(reply_times_lock());
      return load_reply_times();
    }();
    return auto_choice::to_json(auto_choice::model_choice(engine.running_model, installed, snapshot, times));
  });

  t.add("memory_status", Kind::task, [engine_facts](const dispatch::Args&) -> Result<Json> {
    EngineFacts engine = engine_facts();
    return memstat::to_json(memstat::memory_snapshot(engine.pid.has_value(), engine.pid.value_or(0)));
  });
}

// Registers the commands that reach the hub. The handlers keep references to downloads and shell,
// so both must outlive the table.
void add_hub_commands(dispatch::Table& t, Downloads& downloads, platform::Shell& shell) {
  using dispatch::Kind;
  hub::route_from_environment();
  t.add("hf_search", Kind::task, [](const dispatch::Args& args) -> Result<Json> {
    TOVRIN_TRY(query, args.required<std::string>("query"));
    TOVRIN_TRY(rows, hf_search(query));
    Json out = Json::array();
    for (const auto& r : rows) out.push_back(to_json(r));
    return out;
  });
  t.add("hf_list_gguf", Kind::task, [](const dispatch::Args& args) -> Result<Json> {
    TOVRIN_TRY(repo, args.required<std::string>("repoId"));
    TOVRIN_TRY(rows, hf_list_gguf(repo));
    Json out = Json::array();
    for (const auto& r : rows) out.push_back(to_json(r));
    return out;
  });

  // Both download commands hold a copy of this sink, but each copy refers to the one shell.
  // run_download calls it on its own calling thread, so the events are emitted from there.
  ProgressSink sink = [&shell](const DownloadProgress& p) { shell.emit("download-progress", to_json(p)); };
  t.add("download_model", Kind::task, [&downloads, sink](const dispatch::Args& args) -> Result<Json> {
    TOVRIN_TRY(id, args.required<std::string>("modelId"));
    if (auto done = download_model(downloads, id, sink); !done) return fail(done.error());
    return Json(nullptr);
  });
  t.add("download_file", Kind::task, [&downloads, sink](const dispatch::Args& args) -> Result<Json> {
    TOVRIN_TRY(url, args.required<std::string>("url"));
    TOVRIN_TRY(file, args.required<std::string>("file"));
    TOVRIN_TRY(size, args.required<std::uint64_t>("sizeBytes"));
    TOVRIN_TRY(sha, args.optional<std::string>("sha256"));
    // The braces fill FileDownload by position. The address and the file name are both strings, so
    // swapping them would still compile.
    if (auto done = download_file(downloads, {url, file, size, sha}, sink); !done) return fail(done.error());
    return Json(nullptr);
  });
  // This only sets a flag and returns at once; the worker stops later. The id must be the one the
  // download registered: the catalog id, or "hf:" and the file name for download_file. The answer
  // is false when no such download is running.
  t.add("cancel_download", Kind::main_thread, [&downloads](const dispatch::Args& args) -> Result<Json> {
    TOVRIN_TRY(id, args.required<std::string>("modelId"));
    return Json(downloads.cancel(id));
  });
}

}  // namespace tovrin::models
