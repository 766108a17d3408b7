// The picture describer: which replies count as descriptions, the
// unattended passes and when they are skipped, the on-demand batch with its
// stop and its refusals, and what each picture leaves behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "core/base64.h"
#include "engine/engine.h"
#include "fake_engine_client.h"
#include "inbox/inbox.h"
#include "models/models.h"
#include "pdf/pdf.h"
#include "platform/clock.h"
#include "platform/shell_test_hooks.h"
#include "retrieval/retrieval.h"
#include "support/app_process.h"
#include "support/engine_access.h"
#include "support/temp_home.h"
#include "support/test_clock.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempHome;
using testing::write_file;

using testing::TestClock;

// A real picture made by ImageMagick: "png" or "jpg".
std::string picture_bytes(const std::string& kind, const std::string& colour) {
  // Both words go into a shell command unquoted, so callers pass plain ones such as "png" and
  // "red". The "-" after the format sends the picture to standard output, which the pipe reads.
  std::string command = "convert -size 4x3 xc:" + colour + " " + kind + ":-";
  std::FILE* p = ::popen(command.c_str(), "r");
  // Stays empty when the pipe cannot be opened or the command prints nothing; no failure is raised
  // here.
  std::string out;
  char buf[4096];
  while (p && !std::feof(p)) out.append(buf, std::fread(buf, 1, sizeof buf, p));
  if (p) ::pclose(p);
  return out;
}

// Takes the first catalog model that can see and names a companion file. Callers dereference
// mmproj_file without a check because of that second condition.
const catalog::CatalogModel& vision_model() {
  for (const auto& m : catalog::models())
    if (m.vision && m.mmproj_file) return m;
  throw std::logic_error("no vision model in the catalog");
}

// The fixture's default reply wraps this in spaces and a line break, so finding exactly this text
// in a sidecar shows that the reply was trimmed while its inner lines were kept.
constexpr const char* a_description =
    "A grocery receipt from the corner shop.\nMilk 1.20\nBread 2.40\nTotal 3.60";

// Runs the describer against a fake engine process. Its replies come from a script file, the
// pictures come from a temporary home, and results are read back from three places: the requests
// the engine received, the events the shell collected and the sidecars on disk.
class Describer : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_clock(&clock);
    // These two flags outlive a test. A leftover true in the first would make the next test's
    // passes be skipped.
    inbox::describing_pictures().store(false);
    inbox::describe_cancel().store(false);
    script = home.path() / "script.json";
    answer_with(Json{{"content", std::string("  ") + a_description + "\n"}});
    testing::FakeEngineOptions options;
    // Tests rewrite this file while the engine is running to change its next replies, so no
    // restart is needed.
    options.env["TOVRIN_FAKE_SCRIPT"] = script.string();
    auto started = testing::FakeEngine::start(options);
    ASSERT_TRUE(started) << started.error();
    fake = std::move(*started);
    ASSERT_TRUE(fake->wait_healthy());

    const auto& vm = vision_model();
    model_file = std::string(vm.file);
    fs::path models = home.app_data() / "models";
    fs::create_directories(models);
    write_file(models / model_file, "");
    // Gives the file the exact size the catalog lists without writing that many bytes.
    fs::resize_file(models / model_file, vm.size_bytes);
    write_file(models / std::string(*vm.mmproj_file), "projector");
    // The owner did not start the fake; it is just told that a local engine is running on the
    // fake's port.
    set_state(engine::status::Running{model_file, fake->port()});

    folder = home.household() / "Recipes";
    // The same folder is listed twice on purpose: ten pictures must still be announced as ten, not
    // twenty.
    services.staff_folders = [this] { return std::vector<fs::path>{folder, folder}; };
    // Knows one member by exact id. "Chef" with a capital gives nullopt, which the batch reports
    // as a staff member it could not find.
    services.member_folders = [this](std::string_view id) -> std::optional<std::vector<fs::path>> {
      if (id == "chef") return std::vector<fs::path>{folder};
      return std::nullopt;
    };
    // The file name picks the result: note.png succeeds without a picture, huge.png fails with a
    // message, and other names give a data URL whose type follows the extension.
    services.read_picture = [this](const fs::path& p) -> Result<std::optional<std::string>> {
      // Counted before the hook runs, so a hook sees 1 while the first picture is being read.
      ++reads;
      // Runs in the middle of a batch, which lets a test start a question, a second batch or a
      // stop at a known picture.
      if (on_read) on_read(p);
      std::string bytes = read_file(p);
      if (p.filename() == "note.png") return std::optional<std::string>();
      if (p.filename() == "huge.png") return fail("That picture is too large to attach.");
      std::string mime = p.extension() == ".png" ? "image/png" : "image/jpeg";
      return std::optional<std::string>("data:" + mime + ";base64," + base64::encode(bytes));
    };
  }
  void TearDown() override {
    // The clock is a member of this fixture, so it must be uninstalled before the fixture is
    // destroyed.
    platform::set_clock(nullptr);
    inbox::describing_pictures().store(false);
  }

  void answer_with(const Json& reply) { write_file(script, reply.dump()); }
  // Leaving out the remote settings clears them, so going back to a local engine leaves no trace
  // of the other computer.
  void set_state(engine::EngineStatus state, std::optional<RemoteConfig> remote = std::nullopt) {
    auto& record = engine::EngineTestAccess::record(owner);
    std::lock_guard lock(record.mutex);
    record.state = std::move(state);
    record.remote = std::move(remote);
  }
  void add_pictures(int count) {
    for (int i = 0; i < count; ++i) {
      // The two-digit number makes name order equal creation order. Even numbers are png and odd
      // ones jpg, so 3 gives "shelf-03.jpg".
      char name[32];
      std::snprintf(name, sizeof name, "shelf-%02d.%s", i, i % 2 ? "jpg" : "png");
      write_file(folder / name, picture_bytes(i % 2 ? "jpg" : "png", i % 3 ? "red" : "blue"));
    }
  }
  std::vector<Json> completions() {
    std::vector<Json> out;
    for (auto& r : fake->requests())
      if (r["path"] == "/v1/chat/completions") out.push_back(r["json"]);
    return out;
  }
  // Returns everything since the fixture was set up; a test that runs two passes has to cut off
  // the first pass's events itself.
  std::vector<Json> described_events() {
    std::vector<Json> out;
    for (auto& e : shell.events())
      if (e.name == "images-described") out.push_back(e.payload);
    return out;
  }
  Json event(std::uint64_t done, std::uint64_t total, const std::string& name, bool finished) {
    return Json{{"done", done}, {"total", total}, {"name", name}, {"finished", finished}};
  }
  // The sidecar's path depends on the picture's modified time and size, so an edited picture no
  // longer finds its old one. Gives nullopt for a missing picture as well as for one without a
  // sidecar.
  std::optional<retrieval::Sidecar> sidecar_of(const fs::path& picture) {
    auto stamp = pdf::file_stamp(picture);
    if (!stamp) return std::nullopt;
    auto where = retrieval::sidecar_path(picture, stamp->modified_ms, stamp->size);
    if (!where || !fs::exists(*where)) return std::nullopt;
    return retrieval::parse_sidecar(read_file(*where));
  }

  // The order of these members matters: the owner is built on the shell, and the services on both,
  // so each must be declared after what it uses.
  TempHome home;
  TestClock clock{1'800'000'000'000};
  fs::path script;
  std::unique_ptr<testing::FakeEngine> fake;
  std::string model_file;
  fs::path folder;
  platform::NullShell shell;
  engine::Engine owner{shell};
  inbox::DescribeServices services{owner, shell, {}, {}, {}};
  int reads = 0;
  std::function<void(const fs::path&)> on_read;
};

TEST(DescribePrompt, FourFixedLines) {
  EXPECT_EQ(inbox::DESCRIBE_PROMPT.size(), 568u);
  // Three line breaks make four lines, with none after the last.
  EXPECT_EQ(std::count(inbox::DESCRIBE_PROMPT.begin(), inbox::DESCRIBE_PROMPT.end(), '\n'), 3);
  EXPECT_TRUE(inbox::DESCRIBE_PROMPT.ends_with("that is not in the picture."));
}

// The length cases bracket two limits. A plain reply of 25 characters is too short. A reply whose
// first sentence refuses passes at 53 + 190 = 243 characters but not at 53 + 150 = 203, with no
// digit in either to decide it. An opener such as "Well..." or "Hmm!" does not hide the refusal
// after it.
TEST(CheckDescription, RefusalsAndDescriptions) {
  struct Case {
    std::string reply;
    bool description;
  } cases[] = {
      {"I'm sorry, I can't see the image you sent me.", false},
      {"Unfortunately, I cannot read this picture at all.", false},
      {"Well... I do not see any picture in this message.", false},
      {"Hmm! as an AI model I cannot look at files here.", false},
      {"Sadly,no image came through with your message.", false},
      {"Please provide the picture again, it did not arrive.", false},
      // The first sentence refuses; a number later on makes it a description.
      {"This is a receipt, but I can't read the small print. The total is 12.40.", true},
      {"This is a receipt, but I can't read the small print or anything else.", false},
      // The typographic apostrophe matches none of the phrases.
      {"I can\u2019t read every word, but this is a pantry shelf with jars.", true},
      {"A pantry shelf, with jars", false},           // 25 characters
      {"  A pantry shelf with jars of jam and honey.  ", true},
      {"   \n\t  ", false},
      {"This looks like a label, but I am unable to read it. " + std::string(190, 'x'), true},  // 243 characters
      {"This looks like a label, but I am unable to read it. " + std::string(150, 'x'), false},
      // Full lower-casing: "İ" lower-cases to two code points, the phrases stay in ASCII.
      {"\u0130 cannot say what this shows, it is a photo of a fridge.", true},
  };
  for (const auto& c : cases) EXPECT_EQ(inbox::check_description(c.reply), c.description) << c.reply;
}

TEST_F(Describer, TwoUnattendedPassesDescribeSixThenFour) {
  add_pictures(10);
  ASSERT_EQ(inbox::pending_pictures({folder}).size(), 10u);

  ASSERT_TRUE(inbox::describe_pass(services));
  auto events = described_events();
  // Six pictures and one closing event.
  ASSERT_EQ(events.size(), 7u);
  for (int i = 0; i < 6; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "shelf-%02d.%s", i, i % 2 ? "jpg" : "png");
    // The total stays at the ten that were waiting, although this pass takes six of them.
    EXPECT_EQ(events[i], event(i + 1, 10, name, false));
  }
  // The closing event has an empty name and repeats the last count.
  EXPECT_EQ(events[6], event(6, 10, "", true));
  EXPECT_FALSE(inbox::describing_pictures().load());

  // The body the engine received for the first picture.
  auto sent = completions();
  ASSERT_EQ(sent.size(), 6u);
  const Json& body = sent[0];
  ASSERT_EQ(body["messages"].size(), 1u);
  const Json& message = body["messages"][0];
  EXPECT_EQ(message["role"], "user");
  ASSERT_EQ(message["content"].size(), 2u);
  EXPECT_EQ(message["content"][0]["type"], "text");
  EXPECT_EQ(message["content"][0]["text"], std::string(inbox::DESCRIBE_PROMPT));
  EXPECT_EQ(message["content"][1]["type"], "image_url");
  EXPECT_EQ(message["content"][1]["image_url"]["url"],
            "data:image/png;base64," + base64::encode(read_file(folder / "shelf-00.png")));
  // The temperature is a float widened to double, about 0.1000000015, so comparing with a plain
  // 0.1 would fail.
  EXPECT_EQ(body["temperature"], static_cast<double>(0.1f));
  EXPECT_EQ(body["max_tokens"], 400);
  EXPECT_EQ(body["stream"], false);
  // A local engine is sent no model name; a request to another computer's AI does carry one.
  for (const char* absent : {"model", "tools", "chat_template_kwargs"}) EXPECT_FALSE(body.contains(absent)) << absent;

  auto stored = sidecar_of(folder / "shelf-00.png");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->outcome, retrieval::SidecarOutcome::Described);
  EXPECT_EQ(stored->text, a_description);
  EXPECT_EQ(stored->model, model_file);
  EXPECT_EQ(stored->described_ms, static_cast<std::uint64_t>(clock.now.load()));
  EXPECT_EQ(stored->note, std::nullopt);
  // A picture with a sidecar for its present stamp no longer waits: 10 - 6 = 4.
  EXPECT_EQ(inbox::pending_pictures({folder}).size(), 4u);

  std::size_t seen = events.size();
  // Follows at once, without moving the clock, so the first pass must not have counted as a use
  // that holds back the next one.
  ASSERT_TRUE(inbox::describe_pass(services));
  events = described_events();
  // The shell keeps the first pass's seven events; drop them to look at the second pass alone.
  events.erase(events.begin(), events.begin() + seen);
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0], event(1, 4, "shelf-06.png", false));
  EXPECT_EQ(events[4], event(4, 4, "", true));
  EXPECT_TRUE(inbox::pending_pictures({folder}).empty());
}

// A picture is waiting throughout, so each false comes from the condition set up just before it.
// Every condition is undone before the next, or it would hide whether the next one works.
TEST_F(Describer, PassesSkippedWhileTheEngineIsNotIdleOrCannotSee) {
  add_pictures(1);
  // Used 89 seconds ago, then 90.
  owner.mark_used(clock.now.load() - 89'999);
  EXPECT_FALSE(inbox::describe_pass(services));
  owner.mark_used(clock.now.load() + 5'000);  // a last use in the future
  EXPECT_FALSE(inbox::describe_pass(services));
  {
    engine::InFlight asking;
    // Clears the last use, so the request in flight is the one reason left to skip.
    owner.mark_used(std::nullopt);
    EXPECT_FALSE(inbox::describe_pass(services));
  }
  // An on-demand batch running.
  inbox::describing_pictures().store(true);
  EXPECT_FALSE(inbox::describe_pass(services));
  // The skipped pass leaves a flag it did not set, so the test has to clear it.
  inbox::describing_pictures().store(false);
  // Another computer's AI.
  set_state(engine::status::RunningRemote{"their-model", fake->base_url()},
            RemoteConfig{fake->base_url(), "", "their-model"});
  EXPECT_FALSE(inbox::describe_pass(services));
  // The local model's companion file missing.
  set_state(engine::status::Running{model_file, fake->port()});
  fs::remove(home.app_data() / "models" / std::string(*vision_model().mmproj_file));
  EXPECT_FALSE(inbox::describe_pass(services));
  // The skips happen before any picture is read or sent.
  EXPECT_EQ(reads, 0);
  EXPECT_TRUE(completions().empty());

  write_file(home.app_data() / "models" / std::string(*vision_model().mmproj_file), "projector");
  owner.mark_used(clock.now.load() - 90'000);
  EXPECT_TRUE(inbox::describe_pass(services));
  EXPECT_EQ(completions().size(), 1u);
}

TEST_F(Describer, AQuestionStartedMeanwhileStopsTheUnattendedBatch) {
  add_pictures(4);
  std::unique_ptr<engine::InFlight> question;
  // The question starts while the first picture is being read and stays open for the rest of the
  // batch.
  on_read = [&](const fs::path&) {
    if (!question) question = std::make_unique<engine::InFlight>();
  };
  ASSERT_TRUE(inbox::describe_pass(services));
  question.reset();
  auto events = described_events();
  ASSERT_EQ(events.size(), 2u);
  // The picture in hand is still finished; the batch stops before the second, giving 1 of 4.
  EXPECT_EQ(events[1], event(1, 4, "", true));
  EXPECT_EQ(inbox::pending_pictures({folder}).size(), 3u);
}

TEST_F(Describer, AFailedRequestStopsTheBatchWithoutARecord) {
  add_pictures(3);
  // The outer status and error steer the fake; the inner error object is the body whose message
  // must reach the stop reason.
  answer_with(Json{{"status", 500}, {"error", {{"error", {{"code", 500}, {"message", "the model fell over"}}}}}});
  inbox::DescribeTarget target{{fake->base_url(), std::nullopt, std::nullopt}, model_file, true, true};
  auto out = inbox::describe_waiting_pictures(services, target, true, {folder});
  ASSERT_TRUE(out.stopped);
  EXPECT_NE(out.stopped->find("the model fell over"), std::string::npos) << *out.stopped;
  // The counts are unsigned, so a sum of zero means that none of the three was raised.
  EXPECT_EQ(out.described + out.unreadable + out.failed, 0u);
  EXPECT_EQ(out.remaining, 3u);
  // Without a sidecar the picture goes on waiting and a later batch can try it again.
  EXPECT_FALSE(sidecar_of(folder / "shelf-00.png"));
  // A batch that had pictures waiting sends its closing event even when it described none.
  EXPECT_EQ(described_events(), std::vector<Json>{event(0, 3, "", true)});
}

TEST_F(Describer, OutcomesOfPicturesThatCannotBeSentOrAreRefused) {
  write_file(folder / "note.png", picture_bytes("png", "white"));
  write_file(folder / "huge.png", picture_bytes("png", "black"));
  write_file(folder / "plain.png", picture_bytes("png", "green"));
  answer_with(Json{{"content", "I'm sorry, I can't see the image you sent."}});
  inbox::DescribeTarget target{{fake->base_url(), std::nullopt, std::nullopt}, model_file, true, true};
  auto out = inbox::describe_waiting_pictures(services, target, true, {folder});
  EXPECT_EQ(out.stopped, std::nullopt);
  // note.png and huge.png fail in the reader and never reach the engine, hence the single request
  // below.
  EXPECT_EQ(out.failed, 2u);
  EXPECT_EQ(out.unreadable, 1u);
  // Failed and unreadable pictures get a sidecar too, so they do not count as remaining.
  EXPECT_EQ(out.remaining, 0u);
  EXPECT_EQ(completions().size(), 1u);

  auto note = sidecar_of(folder / "note.png");
  ASSERT_TRUE(note);
  EXPECT_EQ(note->outcome, retrieval::SidecarOutcome::Failed);
  EXPECT_EQ(note->note, "read as text rather than as a picture");
  EXPECT_EQ(note->text, "");
  auto huge = sidecar_of(folder / "huge.png");
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->note, "That picture is too large to attach.");
  auto refused = sidecar_of(folder / "plain.png");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->outcome, retrieval::SidecarOutcome::Unreadable);
  // The refusal itself is kept as the text; the outcome is what tells it from a description.
  EXPECT_EQ(refused->text, "I'm sorry, I can't see the image you sent.");
  // A refused picture is not read again; an edited one waits again.
  EXPECT_TRUE(inbox::pending_pictures({folder}).empty());
  write_file(folder / "plain.png", picture_bytes("png", "yellow"));
  EXPECT_EQ(inbox::pending_pictures({folder}), std::vector<fs::path>{folder / "plain.png"});

  // The description stands in prompts for the picture: it keeps its lines
  // and tabs but no other control or direction characters.
  answer_with(Json{{"content", std::string("\x1b[1mA wooden shelf\u202e holding\tsix jars\nof jam.") + '\0'}});
  inbox::describe_waiting_pictures(services, target, true, {folder});
  auto described = sidecar_of(folder / "plain.png");
  ASSERT_TRUE(described);
  EXPECT_EQ(described->outcome, retrieval::SidecarOutcome::Described);
  EXPECT_EQ(described->text, "[1mA wooden shelf holding\tsix jars\nof jam.");
}

TEST_F(Describer, NoWaitingPictureSendsNoEvent) {
  // The folder exists but is empty, so the zeros below come from having nothing to describe.
  fs::create_directories(folder);
  auto out = inbox::describe_images_now(services, "chef");
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(inbox::to_json(*out).dump(),
            R"({"described":0,"unreadable":0,"failed":0,"remaining":0,"stopped":null})");
  EXPECT_TRUE(described_events().empty());
}

TEST_F(Describer, OnDemandStopsWhenTheHouseholdSaysSo) {
  add_pictures(10);
  // The engine model cannot see: the on-demand batch still sends.
  fs::remove(home.app_data() / "models" / std::string(*vision_model().mmproj_file));
  // Empty means that the second call never happened, which is different from a call that was
  // refused.
  std::optional<Result<inbox::DescribeOutcome>> second;
  on_read = [&](const fs::path&) {
    // Calls the describer from inside its own batch. The refusal must come before any reading, or
    // this hook would run again.
    if (reads == 1) second = inbox::describe_images_now(services, "chef");
    // The stop arrives while the second picture is being read. That one is still finished, which
    // gives 2 described and 8 remaining.
    if (reads == 2) inbox::describe_cancel().store(true);
  };
  auto out = inbox::describe_images_now(services, "chef");
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(inbox::to_json(*out).dump(),
            R"({"described":2,"unreadable":0,"failed":0,"remaining":8,"stopped":"You stopped it."})");
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, std::unexpected(std::string("Tovrin is already describing pictures.")));
  EXPECT_FALSE(inbox::describing_pictures().load());
  // Each picture counts as a use of the engine.
  EXPECT_EQ(owner.last_use(), clock.now.load());
  EXPECT_EQ(described_events().back(), event(2, 10, "", true));

  // The next batch starts with the stop request cleared.
  on_read = nullptr;
  out = inbox::describe_images_now(services, "chef");
  ASSERT_TRUE(out);
  // Eight in one batch, so the limit of six belongs to the unattended passes.
  EXPECT_EQ(out->described, 8u);
  EXPECT_EQ(out->stopped, std::nullopt);
}

TEST_F(Describer, OnDemandRefusalsAndAnotherComputersAI) {
  add_pictures(1);
  EXPECT_EQ(inbox::describe_images_now(services, "Chef"),
            std::unexpected(std::string("Tovrin could not find that staff member.")));
  set_state(engine::status::Stopped{});
  EXPECT_EQ(inbox::describe_images_now(services, "chef"),
            std::unexpected(std::string("The AI is off. Turn it on at the bottom left, then try again.")));
  // A refused batch must release the flag, or later batches would be told that one is already
  // running.
  EXPECT_FALSE(inbox::describing_pictures().load());

  // An unattended pass skips another computer's AI, but a batch the household asks for may use it.
  set_state(engine::status::RunningRemote{"their-vision", fake->base_url()},
            RemoteConfig{fake->base_url(), "", "their-vision"});
  auto out = inbox::describe_images_now(services, "chef");
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->described, 1u);
  auto sent = completions();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["model"], "their-vision");
  auto stored = sidecar_of(folder / "shelf-00.png");
  ASSERT_TRUE(stored);
  // The sidecar records the name from the remote settings, not a local model file.
  EXPECT_EQ(stored->model, "their-vision");
}

TEST_F(Describer, WithoutThePictureReaderNothingIsMarked) {
  add_pictures(2);
  // An empty function stands for a host that cannot read pictures. The pass is skipped, while the
  // on-demand call succeeds and gives a stop reason. Marking the pictures as failed here would
  // keep them from being described later.
  services.read_picture = nullptr;
  EXPECT_FALSE(inbox::describe_pass(services));
  auto out = inbox::describe_images_now(services, "chef");
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->remaining, 2u);
  EXPECT_TRUE(out->stopped);
  EXPECT_EQ(inbox::pending_pictures({folder}).size(), 2u);
  EXPECT_TRUE(completions().empty());
}

// Goes through the running app instead of the fixture's services, so "chef", which exists only in
// the fixture, is unknown here. Refusals arrive as status 422 with the sentence itself as the
// body.
TEST(DescribeCommands, ThroughTheLoopbackHost) {
  TempHome home;
  testing::AppProcess app({.home = home.path(), .executable = {}, .env = {}});
  auto now = app.invoke("describe_images_now", {{"agentId", "chef"}});
  EXPECT_EQ(now.status, 422);
  EXPECT_EQ(now.body, "Tovrin could not find that staff member.");
  // A stock member, with no engine running.
  now = app.invoke("describe_images_now", {{"agentId", "home-chef"}});
  EXPECT_EQ(now.status, 422);
  EXPECT_EQ(now.body, "The AI is off. Turn it on at the bottom left, then try again.");
  // Cancelling with no batch running is accepted and answers null.
  auto cancel = app.invoke("describe_images_cancel");
  EXPECT_EQ(cancel.status, 200);
  EXPECT_EQ(cancel.body, Json());
}

}  // namespace
}  // namespace tovrin
