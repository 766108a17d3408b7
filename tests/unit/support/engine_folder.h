// A test folder of its own: a copy of the built application with the test
// engine beside it as `llama-server`, a HOME with one small model file, and
// the engine's record file. Never build/, where `make run` starts the app.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_engine_client.h"
#include "settings/settings.h"
#include "support/app_process.h"
#include "support/temp_home.h"

namespace tovrin::testing {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

struct EngineFolder {
  fs::path root;
  fs::path exe;
  fs::path home;
  fs::path record;

  EngineFolder() {
    root = make_test_folder("engine-");
    exe = place_application(root / "bin");
    fs::copy_file(fake_engine_program(), root / "bin" / "llama-server");
    home = root / "home";
    fs::create_directories(models());
    write_file(models() / "tiny.gguf", "GGUF test model");
    record = root / "record.jsonl";
  }
  ~EngineFolder() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  fs::path app_data() const { return home / "Library" / "Application Support" / "Tovrin"; }
  fs::path models() const { return app_data() / "models"; }

  void write_settings(const Settings& s) const {
    fs::create_directories(app_data());
    write_file(app_data() / "settings.json", tovrin::settings::to_file_text(s));
  }
  Json read_settings() const { return Json::parse(read_file(app_data() / "settings.json")); }

  AppProcess::Options options(std::map<std::string, std::string> env = {}) const {
    env["TOVRIN_FAKE_RECORD"] = record.string();
    env.emplace("TOVRIN_FAKE_LOAD_MS", "300");
    return {.home = home, .executable = exe, .env = env};
  }

  std::vector<nlohmann::json> starts() const {
    std::vector<nlohmann::json> out;
    auto lines = read_record(record.string());
    if (lines)
      for (auto& l : *lines)
        if (l.value("kind", "") == "start") out.push_back(l);
    return out;
  }
};

}  // namespace tovrin::testing
