#include <algorithm>
#include <cstdio>
#include <set>

#include "core/record.h"
#include "core/text.h"
#include "files/files.h"
#include "inbox/inbox.h"
#include "inbox/white_space.h"
#include "models/models.h"
#include "pdf/pdf.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "retrieval/retrieval.h"

namespace tovrin::inbox {
namespace {

bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return text.find(w) != text.npos; });
}

void emit_images_described(platform::Shell& shell, std::uint64_t done, std::uint64_t total, std::string name,
                           bool finished) {
  try {
    shell.emit("images-described",
               record::fields({{"done", done}, {"total", total}, {"name", std::move(name)}, {"finished", finished}}));
  } catch (...) {
    // The page not hearing of it changes nothing here.
  }
}

// Clears the running flag when the batch that set it ends, on every path.
struct RunningBatch {
  RunningBatch(const RunningBatch&) = delete;
  RunningBatch& operator=(const RunningBatch&) = delete;
  static std::optional<RunningBatch> claim() {
    bool expected = false;
    if (!describing_pictures().compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return std::nullopt;
    return std::optional<RunningBatch>(std::in_place);
  }
  RunningBatch() = default;
  ~RunningBatch() { describing_pictures().store(false, std::memory_order_release); }
};

constexpr std::string_view no_picture_reader = "Tovrin cannot read pictures yet.";

std::uint64_t now_since_1970() {
  std::int64_t now = platform::clock().now_ms();
  return now < 0 ? 0 : static_cast<std::uint64_t>(now);
}

}  // namespace

const std::string_view DESCRIBE_PROMPT =
    "This picture is one of a household's own files. Write a plain note about it so that a search over those "
    "files can find it later.\n"
    "Start with one sentence saying what the picture is: a receipt, a recipe, the inside of a fridge, a pantry "
    "shelf, a product label, a handwritten note, or something else.\n"
    "Then write down every word, number, date and price you can actually read, exactly as written, one item per "
    "line.\n"
    "If part of the text is too small, blurred or cut off to read, say which part instead of guessing. Never "
    "invent a word or a number that is not in the picture.";

std::atomic<bool>& describing_pictures() {
  static std::atomic<bool> flag{false};
  return flag;
}

std::atomic<bool>& describe_cancel() {
  static std::atomic<bool> flag{false};
  return flag;
}

Json to_json(const DescribeOutcome& o) {
  return record::fields({{"described", o.described},
                         {"unreadable", o.unreadable},
                         {"failed", o.failed},
                         {"remaining", o.remaining},
                         {"stopped", record::or_null(o.stopped)}});
}

std::optional<DescribeTarget> local_engine_url(engine::Engine& engine) {
  engine::EngineStatus state = engine.status();
  if (auto* running = std::get_if<engine::status::Running>(&state)) {
    auto target = engine::chat_target(state, std::nullopt, settings::load());
    if (!target) return std::nullopt;
    bool sees = models::vision_projector_path(running->model).has_value();
    return DescribeTarget{std::move(*target), running->model, true, sees};
  }
  if (std::holds_alternative<engine::status::RunningRemote>(state)) {
    auto task = engine.task_target();
    if (!task || task->target.base_url.empty()) return std::nullopt;
    std::string model = task->target.model.value_or("");
    return DescribeTarget{std::move(task->target), std::move(model), false, true};
  }
  return std::nullopt;
}

bool check_description(std::string_view reply) {
  std::string_view t = text::trim(reply);
  if (char_count(t) < 30) return false;
  std::string l = text::lower(t);
  std::string_view r = l;
  for (std::string_view word : {"unfortunately", "regrettably", "sadly", "my apologies", "apologies", "hmm", "well"}) {
    if (!r.starts_with(word)) continue;
    r.remove_prefix(word.size());
    while (!r.empty()) {
      auto [c, len] = decode_at(r, 0);
      if (!text::is_white_space(c) && c != ',' && c != '.' && c != '!') break;
      r.remove_prefix(len);
    }
    break;
  }
  for (std::string_view opening :
       {"i cannot", "i can't", "i can not", "i'm sorry", "i am sorry", "sorry,", "i'm unable", "i am unable",
        "unable to", "i do not see", "i don't see", "there is no image", "there is no picture", "no image", "as an ai",
        "i'm not able", "i am not able", "i need an image", "please provide"})
    if (r.starts_with(opening)) return false;
  std::string_view f = std::string_view(l).substr(0, l.find_first_of(".!\n"));
  bool refuses = contains_any(f, {"i cannot", "i can't", "i can not", "i'm unable", "i am unable", "i'm not able",
                                  "i am not able"});
  bool digit = std::any_of(l.begin(), l.end(), [](char c) { return c >= '0' && c <= '9'; });
  return !refuses || digit || char_count(t) >= 240;
}

std::vector<fs::path> pending_pictures(const std::vector<fs::path>& folders) {
  std::set<fs::path> found;
  for (const auto& folder : folders)
    retrieval::walk_candidate_files(folder, 0, [&](const fs::path& path, std::string_view ext, std::uint64_t size) {
      if (std::holds_alternative<retrieval::PictureNotDescribed>(retrieval::classify_file(path, ext, size)))
        found.insert(path);
    });
  return {found.begin(), found.end()};
}

DescribeOutcome describe_waiting_pictures(DescribeServices& services, const DescribeTarget& target, bool on_demand,
                                          const std::vector<fs::path>& folders) {
  describe_cancel().store(false, std::memory_order_release);
  std::vector<fs::path> pending = pending_pictures(folders);
  const std::uint64_t total = pending.size();
  DescribeOutcome out;
  if (pending.empty()) return out;
  // Without the attachment reader nothing is sent and nothing is recorded,
  // so no picture is marked as failed for good.
  if (!services.read_picture) {
    out.stopped = std::string(no_picture_reader);
    out.remaining = total;
    emit_images_described(services.shell, 0, total, "", true);
    return out;
  }

  const std::size_t limit = on_demand ? pending.size() : unattended_picture_limit;
  std::uint64_t handled = 0;
  for (const auto& picture : pending) {
    if (handled >= limit) break;
    if (describe_cancel().load(std::memory_order_acquire)) {
      out.stopped = std::string(stopped_by_household);
      break;
    }
    if (!on_demand && engine::in_flight().load(std::memory_order_acquire) != 0) {
      out.stopped = std::string(stopped_for_question);
      break;
    }
    std::string name = text::scrub_utf8(picture.filename().native());
    auto stamp = pdf::file_stamp(picture);
    if (!stamp) continue;  // gone meanwhile: not handled, not counted

    retrieval::Sidecar sidecar;
    sidecar.path = text::scrub_utf8(picture.native());
    sidecar.modified_ms = stamp->modified_ms;
    sidecar.len = stamp->size;
    sidecar.model = target.model;
    sidecar.described_ms = now_since_1970();
    sidecar.outcome = retrieval::SidecarOutcome::Failed;

    Result<std::optional<std::string>> read = services.read_picture(picture);
    if (!read) {
      sidecar.note = read.error();
    } else if (!*read) {
      sidecar.note = "read as text rather than as a picture";
    } else {
      engine::OneOffRequest request;
      request.base_url = target.target.base_url;
      request.api_key = target.target.api_key;
      request.model = target.target.model;
      request.temperature = 0.1f;
      request.max_tokens = 400;
      Json content = Json::array({record::fields({{"type", "text"}, {"text", std::string(DESCRIBE_PROMPT)}}),
                                  record::fields({{"type", "image_url"},
                                                  {"image_url", record::fields({{"url", std::move(**read)}})}})});
      request.messages = Json::array({record::fields({{"role", "user"}, {"content", std::move(content)}})});
      auto answer = engine::complete_once(request);
      if (!answer) {
        out.stopped = answer.error();
        break;
      }
      // The description is put into prompts in place of the picture.
      std::string reply;
      if (answer->message.is_object())
        if (auto it = answer->message.find("content"); it != answer->message.end() && it->is_string())
          reply = std::string(text::trim(text::clean_outside(it->get_ref<const std::string&>(), true)));
      sidecar.outcome =
          check_description(reply) ? retrieval::SidecarOutcome::Described : retrieval::SidecarOutcome::Unreadable;
      sidecar.text = std::move(reply);
    }
    retrieval::write_sidecar(picture, sidecar);
    switch (sidecar.outcome) {
      case retrieval::SidecarOutcome::Described: ++out.described; break;
      case retrieval::SidecarOutcome::Unreadable: ++out.unreadable; break;
      case retrieval::SidecarOutcome::Failed: ++out.failed; break;
    }
    ++handled;
    if (on_demand) services.engine.stamp_use();
    emit_images_described(services.shell, handled, total, std::move(name), false);
  }
  out.remaining = pending_pictures(folders).size();
  if (handled > 0 || out.stopped) emit_images_described(services.shell, handled, total, "", true);
  return out;
}

bool describe_pass(DescribeServices& services) {
  auto target = local_engine_url(services.engine);
  if (!services.read_picture || !target || !target->local || !target->sees) return false;
  if (engine::in_flight().load(std::memory_order_acquire) != 0) return false;
  if (auto last = services.engine.last_use()) {
    std::int64_t now = platform::clock().monotonic_ms();
    if (now < *last || (now - *last) / 1000 <= 89) return false;
  }
  auto batch = RunningBatch::claim();
  if (!batch) return false;
  std::vector<fs::path> folders = services.staff_folders ? services.staff_folders() : std::vector<fs::path>{};
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  describe_waiting_pictures(services, *target, false, folders);
  return true;
}

void describe_pictures_batch(DescribeServices services) {
  for (;;) {
    platform::clock().sleep_ms(describe_pass_ms);
    try {
      describe_pass(services);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "picture describer: %s\n", e.what());
    }
  }
}

Status start_picture_describer(DescribeServices services) {
  return platform::start_detached(platform::background_stack,
                                  [services = std::move(services)]() mutable { describe_pictures_batch(std::move(services)); });
}

Result<DescribeOutcome> describe_images_now(DescribeServices& services, std::string_view agent_id) {
  std::optional<std::vector<fs::path>> folders;
  if (services.member_folders) folders = services.member_folders(agent_id);
  if (!folders) return fail("Tovrin could not find that staff member.");
  auto batch = RunningBatch::claim();
  if (!batch) return fail("Tovrin is already describing pictures.");
  auto target = local_engine_url(services.engine);
  if (!target) return fail(std::string(engine::engine_off_text));
  return describe_waiting_pictures(services, *target, true, *folders);
}

void add_describe_commands(dispatch::Table& table, DescribeServices& services) {
  using dispatch::Kind;
  table.add("describe_images_now", Kind::task, [&services](const dispatch::Args& args) -> Result<Json> {
    TOVRIN_TRY(agent_id, args.required<std::string>("agentId"));
    TOVRIN_TRY(outcome, describe_images_now(services, agent_id));
    return to_json(outcome);
  });
  table.add("describe_images_cancel", Kind::main_thread, [](const dispatch::Args&) -> Result<Json> {
    describe_cancel().store(true, std::memory_order_release);
    return nullptr;
  });
}

}  // namespace tovrin::inbox
