// The facts of the health check, read in order on one worker.
#include <cstdlib>
#include <system_error>

#include "core/text.h"
#include "diagnostics/diagnostics.h"
#include "settings/settings.h"

namespace tovrin::diagnostics {
namespace {

// An empty result covers an unset HOME and one that is not UTF-8. In engine_row it leaves failure
// messages as they are, and in gather_facts it leaves free_disk_bytes at 0.
std::string home_text() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || !text::is_utf8(home)) return {};
  return home;
}

// The error_code overload keeps a missing or unreadable file from throwing; such a file counts as
// 0 bytes.
std::uint64_t file_size_or_zero(const std::filesystem::path& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : static_cast<std::uint64_t>(size);
}

std::vector<ModelFact> model_facts(std::uint64_t ram) {
  std::vector<ModelFact> out;
  for (const models::InstalledModel& m : models::installed_models_fit()) {
    ModelFact fact;
    fact.file = m.file;
    fact.display_name = m.catalog_id && m.name ? *m.name : m.file;
    fact.size_bytes = m.size_bytes;
    std::uint64_t projector = 0;
    if (auto path = models::vision_projector_path(m.file)) projector = file_size_or_zero(*path);
    // The projector counts towards the fit but not towards size_bytes. A model of 4,000,000,000
    // bytes with a projector of 500,000,000 needs 6,000,000,000: yellow on 10,000,000,000 bytes of
    // ram, green on 16,000,000,000.
    fact.colour = fit_colour(m.size_bytes + projector + 1'500'000'000ULL, ram);
    out.push_back(std::move(fact));
  }
  return out;
}

std::vector<StaffFact> staff_facts() {
  std::vector<StaffFact> out;
  for (const staff::StaffMember& member : staff::load_staff_members()) {
    StaffFact fact;
    fact.name = member.name;
    auto folders = staff::existing_staff_folders(member.folders);
    if (!folders.empty()) fact.folders = staff::walk_folder(folders);
    out.push_back(std::move(fact));
  }
  return out;
}

void tool_facts(const Sources& sources, Facts& facts) {
  auto entries = mcp::read_mcp_json();
  if (!entries) {
    facts.mcp_error = entries.error();
    return;
  }
  for (const mcp::McpServerEntry& entry : *entries) {
    if (entry.disabled) continue;
    ToolServerFact t;
    t.name = entry.name;
    t.program = entry.is_program();
    t.approved = mcp::is_server_approved(entry);
    if (t.approved && sources.registry != nullptr) {
      // The start comes before the count, so that a server started just now has its tools in the
      // registry. A failed start is kept only as connected = false; its error text is dropped
      // here.
      t.connected = mcp::start_mcp_entry(*sources.registry, entry).has_value();
      for (const mcp::McpTool& tool : mcp::registry_tools(*sources.registry))
        if (tool.server == entry.name) ++t.tools;
    }
    facts.tool_servers.push_back(std::move(t));
  }
}

}  // namespace

// The order matters: model_facts needs the ram from machine_facts, and memory_snapshot needs the
// process state and pid from the engine facts. With tools off, tool_facts is not called, so the
// check starts no server.
Facts gather_facts(const Sources& sources) {
  Facts facts;
  facts.home = home_text();
  if (sources.app) facts.app = sources.app();
  facts.machine = platform::machine_facts();
  EngineFacts engine;
  if (sources.engine) engine = sources.engine();
  facts.engine = engine::clone_engine_state(engine.status);
  facts.memory = memstat::memory_snapshot(engine.process_running, engine.pid);
  facts.models = model_facts(facts.machine.total_ram_bytes);
  if (auto home = text::home_folder()) facts.household_dir = text::scrub_utf8((*home / "Tovrin").string());
  facts.staff = staff_facts();
  facts.tools_on = settings::load().mcp_enabled;
  if (facts.tools_on) tool_facts(sources, facts);
  if (!facts.home.empty()) facts.free_disk_bytes = models::free_disk_bytes(facts.home).value_or(0);
  return facts;
}

std::vector<DiagnosticRow> run_diagnostics(const Sources& sources) { return diagnostic_texts(gather_facts(sources)); }

}  // namespace tovrin::diagnostics
