// The memory-fit rules and Auto: fit classes, the automatic context length,
// need and room, the verdict lines, the start options, the automatic pick
// and the stronger-model offer, and the two commands through the real app.
#include "models/fit.h"

#include <clocale>
#include <cstdlib>

#include <gtest/gtest.h>

#include "models/auto.h"
#include "models/reply_times.h"
#include "models/installed.h"
#include "platform/machine.h"
#include "settings/settings.h"
#include "support/app_process.h"
#include "support/temp_home.h"
#include "support/model_files.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using models::InstalledModel;
using testing::TempHome;
using testing::write_file;

using testing::gib8;
using testing::gib16;
constexpr std::uint64_t gib32 = 34359738368;

// Each name goes with its byte size. The expected figures below are worked out from these sizes,
// so changing one moves several tables.
constexpr const char* starter = "Qwen3-4B-Instruct-2507-Q4_K_M.gguf";
constexpr std::uint64_t starter_size = 2'497'281'120;
constexpr const char* medium = "Qwen3-8B-Q4_K_M.gguf";
constexpr std::uint64_t medium_size = 5'027'784'512;
constexpr const char* tiny = "Llama-3.2-1B-Instruct-Q4_K_M.gguf";
constexpr std::uint64_t tiny_size = 807'694'464;

using testing::sized_file;

// The defaults describe a text model that can't file and has no catalog name. The lines shown to
// people then use the file name without its ending.
InstalledModel im(std::string file, std::uint64_t size, bool can_file = false, bool vision = false,
                  std::optional<std::string> name = std::nullopt) {
  InstalledModel m;
  m.file = std::move(file);
  m.size_bytes = size;
  m.can_file = can_file;
  m.vision = vision;
  m.name = std::move(name);
  return m;
}

// Fixes the memory figure while the object lives, so results don't depend on the computer running
// the test. The environment belongs to the whole process, and a figure left behind would reach
// later tests.
struct MemoryOverride {
  explicit MemoryOverride(std::uint64_t bytes) {
    ::setenv(platform::memory_override_env, std::to_string(bytes).c_str(), 1);
  }
  // Removes the variable without restoring an earlier value, so the inner of two nested objects
  // would end the outer one's setting too.
  ~MemoryOverride() { ::unsetenv(platform::memory_override_env); }
};

// ------------------------------------------------------------ rules

TEST(FitClass, Table) {
  // The rows agree with size plus 1.5e9 bytes held against the memory: up to 0.55 of it is green,
  // up to 0.75 yellow, beyond that red. The medium model comes to 6.53e9, over 0.75 of 8 GiB
  // (6.44e9) but under 0.55 of 16 GiB (9.45e9). A memory of 0 means unknown and gives yellow, even
  // for a size where adding would overflow.
  struct Case {
    std::uint64_t size, memory;
    const char* want;
  } cases[] = {
      {tiny_size, gib8, "green"},
      {starter_size, gib8, "green"},
      {2'489'757'856 + 851'251'104, gib8, "yellow"},
      {medium_size, gib8, "red"},
      {medium_size, gib16, "green"},
      {medium_size, 0, "yellow"},
      {UINT64_MAX, 0, "yellow"},
      // Equality counts as the better class: 0.55 and 0.75 of 20e9 are exact.
      {11'000'000'000 - 1'500'000'000, 20'000'000'000, "green"},
      {11'000'000'000 - 1'500'000'000 + 1, 20'000'000'000, "yellow"},
      {15'000'000'000 - 1'500'000'000, 20'000'000'000, "yellow"},
      {15'000'000'000 - 1'500'000'000 + 1, 20'000'000'000, "red"},
  };
  for (const auto& c : cases) EXPECT_EQ(fit::fit_class(c.size, c.memory), c.want) << c.size << " in " << c.memory;
}

TEST(AutoContext, Table) {
  // Results lie between a floor of 4096 and a limit of 16384, which becomes 32768 from 32e9 bytes
  // of memory; two rows one byte apart pin that edge. Unknown memory takes the floor, even for a
  // size of 0.
  struct Case {
    std::uint64_t memory, size;
    std::uint32_t want;
  } cases[] = {
      {gib8, starter_size, 4096},
      {gib16, starter_size, 16384},
      {gib32, medium_size, 32768},
      {gib8, tiny_size, 14336},
      {32'000'000'000, 0, 32768},
      {31'999'999'999, 0, 16384},
      {gib8, 63'387'346'208, 4096},  // the figure is negative
      {0, 0, 4096},
      {0, starter_size, 4096},
      {UINT64_MAX, 0, 32768},
  };
  for (const auto& c : cases) EXPECT_EQ(fit::auto_context(c.memory, c.size), c.want) << c.memory << "/" << c.size;
}

TEST(NeedAndRoom, Table) {
  EXPECT_EQ(fit::model_need_bytes(starter_size, gib16, 3'800'000'000u), 3'800'000'000u);  // measured wins
  // Without a measurement the need is the file plus 80,000 bytes for each token of the automatic
  // context: 2,497,281,120 + 1,310,720,000 = 3,808,001,120.
  EXPECT_EQ(fit::model_need_bytes(starter_size, gib16, std::nullopt), starter_size + 16384ull * 80'000);
  EXPECT_EQ(fit::model_need_bytes(starter_size, 0, std::nullopt), starter_size + 327'680'000);

  models::ReplyTimes times;
  // Measurements are kept by file name, so the starter below still gets the estimate, with the
  // 4096 tokens of 8 GiB.
  times.mem[medium] = 3'800'000'000;
  EXPECT_EQ(auto_choice::model_need_bytes(medium, medium_size, gib16, times), 3'800'000'000u);
  EXPECT_EQ(auto_choice::model_need_bytes(starter, starter_size, gib8, times), starter_size + 4096ull * 80'000);

  // Room is total less used, plus what the engine holds, less a reserve: 16 - 10 + 2 - 1.5 = 6.5
  // billion. The reserve is 1.5e9 under normal pressure, trailing blanks ignored, and 3e9 for
  // warning, critical or an unknown word. Steps stop at their limits instead of wrapping: used
  // above total leaves 0, so 0 + 3 - 1.5 = 1.5.
  struct Case {
    std::uint64_t total, used;
    std::optional<std::uint64_t> engine;
    const char* pressure;
    std::uint64_t want;
  } cases[] = {
      {16'000'000'000, 10'000'000'000, std::nullopt, "normal", 4'500'000'000},
      {16'000'000'000, 10'000'000'000, 2'000'000'000, "normal", 6'500'000'000},
      {16'000'000'000, 10'000'000'000, std::nullopt, "warning", 3'000'000'000},
      {16'000'000'000, 10'000'000'000, std::nullopt, "normal \n", 4'500'000'000},
      {16'000'000'000, 10'000'000'000, std::nullopt, "", 4'500'000'000},
      {16'000'000'000, 10'000'000'000, std::nullopt, "unknown", 3'000'000'000},
      {16'000'000'000, 10'000'000'000, std::nullopt, "critical", 3'000'000'000},
      {8'000'000'000, 9'000'000'000, 3'000'000'000, "normal", 1'500'000'000},  // used above total
      {8'000'000'000, 7'000'000'000, std::nullopt, "urgent", 0},               // reserve larger
      {UINT64_MAX, 0, UINT64_MAX, "normal", UINT64_MAX - 1'500'000'000},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fit::room_bytes(c.total, c.used, c.engine, c.pressure), c.want) << c.used << " " << c.pressure;
}

TEST(FitLine, Table) {
  // Two times still read as not measured; three are enough. The middle of the sorted times counts,
  // so one slow answer doesn't weigh: 900, 1400, 20000 gives 1400, shown as 1 second. Halves round
  // up, 2500 to 3, while 2499 gives 2.
  struct Case {
    std::uint64_t size, memory;
    std::vector<std::uint64_t> ms;
    const char* want;
  } cases[] = {
      {starter_size, gib16, {}, "Fits this computer's memory easily. Its speed on this computer has not been measured yet."},
      {starter_size, gib16, {1000, 2000}, "Fits this computer's memory easily. Its speed on this computer has not been measured yet."},
      {starter_size, gib16, {1400, 900, 20000},
       "Fits this computer's memory easily. Its answers on this computer have taken about 1 second each."},
      {medium_size, gib8, {9000, 2500, 100},
       "Too big for this computer's memory. Its answers on this computer have taken about 3 seconds each."},
      {3'340'000'000, gib8, {4000, 1000, 3000, 2000},  // even count: the upper middle
       "Fits this computer's memory, with little room for other apps. Its answers on this computer have taken about 3 seconds "
       "each."},
      {medium_size, 0, {400, 300, 200},  // under half a second still says 1
       "Fits this computer's memory, with little room for other apps. Its answers on this computer have taken about 1 second "
       "each."},
      {starter_size, gib16, {2499, 2499, 2499},
       "Fits this computer's memory easily. Its answers on this computer have taken about 2 seconds each."},
  };
  for (const auto& c : cases) EXPECT_EQ(fit::fit_line(c.size, c.memory, c.ms), c.want);
}

TEST(LaunchOptions, FromSettingsAndTheModelsFolder) {
  TempHome home;
  fs::path dir = home.app_data() / "models";
  // launch_options gets just a file name, so the files must be in the models folder, with their
  // sizes, for Auto to count them and for the projector to be found.
  sized_file(dir / starter, starter_size);
  sized_file(dir / "gemma-3-4b-it-Q4_K_M.gguf", 2'489'757'856);
  sized_file(dir / "gemma-3-4b-it-mmproj-f16.gguf", 851'251'104);

  MemoryOverride memory(gib8);
  Settings s;
  s.api_key = "  secret-key \n";
  s.parallel_slots = 3;
  s.lan_enabled = true;
  auto o = fit::launch_options(s, starter);
  EXPECT_EQ(o.api_key, "secret-key");
  EXPECT_EQ(o.ctx_size, 4096u);
  EXPECT_EQ(o.parallel, 3u);
  EXPECT_TRUE(o.lan);
  EXPECT_EQ(o.mmproj, std::nullopt);

  // A fixed length is used as it is, even where Auto would give less.
  s.context_length = 8192;
  // A key of blanks trims to nothing and then counts as no key, not as an empty one.
  s.api_key = " \t ";
  o = fit::launch_options(s, starter);
  EXPECT_EQ(o.ctx_size, 8192u);
  EXPECT_EQ(o.api_key, std::nullopt);

  // A vision model brings its projector, and both files count in Auto.
  s.context_length = 0;
  // With context_length at 0, Auto counts 2,489,757,856 + 851,251,104 = 3,341,008,960 bytes.
  o = fit::launch_options(s, "gemma-3-4b-it-Q4_K_M.gguf");
  EXPECT_EQ(o.mmproj, dir / "gemma-3-4b-it-mmproj-f16.gguf");
  EXPECT_EQ(o.ctx_size, fit::auto_context(gib8, 2'489'757'856 + 851'251'104));
}

// ------------------------------------------------------------ Auto

TEST(AutoPick, Table) {
  // The starter comes first if it fits, then models that can file, then the rest, smallest first
  // in each group. Vision models are passed over, as the 1-byte one shows. For 4e9 bytes the
  // starter is too big: with 1.5e9 added it comes to 4.0e9, over the limit of 3e9.
  struct Case {
    const char* what;
    std::vector<InstalledModel> installed;
    std::uint64_t memory;
    std::optional<std::string> want;
  } cases[] = {
      {"the starter when it fits",
       {im(tiny, tiny_size), im(starter, starter_size, true), im(medium, medium_size)}, gib8, starter},
      {"only the starter and a vision model, starter too big",
       {im("gemma-3-4b-it-Q4_K_M.gguf", 2'489'757'856, true, true), im(starter, starter_size, true)}, 4'000'000'000,
       std::nullopt},
      {"a model that can file before a smaller one that cannot",
       {im("small.gguf", 500'000'000), im("filer.gguf", 1'000'000'000, true)}, gib8, "filer.gguf"},
      {"smallest first within a group, ties in list order",
       {im("b.gguf", 2'000'000'000), im("a.gguf", 1'000'000'000), im("c.gguf", 1'000'000'000)}, gib8, "a.gguf"},
      {"never a model too big", {im(medium, medium_size)}, gib8, std::nullopt},
      {"unreadable memory: no fit test",
       {im("vision.gguf", 1, true, true), im(medium, medium_size), im("huge.gguf", 90'000'000'000)}, 0, medium},
      {"nothing installed", {}, gib16, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(auto_choice::auto_pick_model(c.installed, c.memory), c.want) << c.what;
}

TEST(Stronger, OfferAndRefusal) {
  models::ReplyTimes none;
  // The list isn't sorted by size: the 9e9 model stands before the medium one, yet the medium one
  // is the next step up.
  std::vector<InstalledModel> installed{im(starter, starter_size, true, false, "Qwen3 4B Instruct 2507"),
                                        im("gemma-3-4b-it-Q4_K_M.gguf", 2'489'757'856, true, true),
                                        im("big-model.Q4.gguf", 9'000'000'000),
                                        im(medium, medium_size, false, false, "Qwen3 8B"),
                                        im("gpt-oss-120b-MXFP4.gguf", 63'387'346'208, true, false, "gpt-oss 120B")};
  // 5,027,784,512 + 1,310,720,000 = 6,338,504,512 bytes.
  const std::uint64_t need = medium_size + 16384ull * 80'000;  // about 6.3 GB

  auto s = auto_choice::stronger_model(installed, std::string(starter), gib16, 10'000'000'000, none);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->file, medium);
  EXPECT_EQ(s->need_bytes, need);
  EXPECT_TRUE(s->fits_now);
  EXPECT_EQ(s->line, "Asks again with Qwen3 8B. It is slower and uses more memory (about 6.3 GB).");

  // Too little room right now doesn't withdraw the offer: fits_now turns false and the line says
  // what to do, since closing apps can change the room.
  s = auto_choice::stronger_model(installed, std::string(starter), gib16, 2'000'000'000, none);
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->fits_now);
  EXPECT_EQ(s->line,
            "Qwen3 8B needs about 6.3 GB of memory, and this computer has about 2.0 GB free for it right now. Close some "
            "apps, then try again.");

  // Past the medium model comes the one without a catalog name; past that,
  // only a model too big for 16 GiB: none.
  s = auto_choice::stronger_model(installed, std::string(medium), gib16, 100'000'000'000, none);
  ASSERT_TRUE(s);
  // The name is the file name without .gguf, and its inner dot stays. With 1.5e9 added this model
  // comes to 10.5e9, under the 12.9e9 limit of 16 GiB, so it may be offered.
  EXPECT_EQ(s->line.substr(0, 30), "Asks again with big-model.Q4. ");
  EXPECT_EQ(auto_choice::stronger_model(installed, std::string("big-model.Q4.gguf"), gib16, 1, none), std::nullopt);
  // The largest text model running; nothing running locally; not installed.
  EXPECT_EQ(auto_choice::stronger_model(installed, std::string("gpt-oss-120b-MXFP4.gguf"), 0, 1, none), std::nullopt);
  // Without a running local model there is nothing to be stronger than.
  EXPECT_EQ(auto_choice::stronger_model(installed, std::nullopt, gib16, 1, none), std::nullopt);
  EXPECT_EQ(auto_choice::stronger_model(installed, std::string("other.gguf"), gib16, 1, none), std::nullopt);
  EXPECT_EQ(auto_choice::stronger_model({}, std::string(starter), gib16, 1, none), std::nullopt);

  // A measured memory is the need.
  models::ReplyTimes measured;
  measured.mem[medium] = 3'800'000'000;
  // The room equals the measured need to the byte, and equality counts as fitting. The estimate of
  // 6.3e9 would not have fitted.
  s = auto_choice::stronger_model(installed, std::string(starter), gib16, 3'800'000'000, measured);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->need_bytes, 3'800'000'000u);
  EXPECT_TRUE(s->fits_now);
}

TEST(Stronger, SizesReadTheSameInEveryLocale) {
  // A German locale (decimal comma) compiled for this test alone.
  tovrin::testing::TempHome dir;
  std::string out = (dir.path() / "de_DE.UTF-8").string();
  // Needs the localedef tool. The test stops here if it fails, because without the compiled locale
  // the checks below would show nothing.
  ASSERT_EQ(std::system(("localedef -i de_DE -f UTF-8 '" + out + "' 2>/dev/null").c_str()), 0);
  ::setenv("LOCPATH", dir.path().c_str(), 1);
  // LOCPATH must be set before this call, which looks the locale up there and returns null if it
  // isn't found. The change holds for the whole process.
  ASSERT_TRUE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"));
  EXPECT_EQ(auto_choice::about_gb(6'337'000'000), "about 6.3 GB");
  EXPECT_EQ(auto_choice::about_gb(0), "about 0.0 GB");
  // Puts the number format back for the tests that run after this one.
  std::setlocale(LC_NUMERIC, "C");
  ::unsetenv("LOCPATH");
}

TEST(ModelChoice, ComposesTheAnswer) {
  memstat::MemorySnapshot snap;
  snap.total_bytes = gib16;
  snap.used_bytes = 8'000'000'000;
  snap.engine_bytes = 2'000'000'000;
  snap.pressure = "normal";
  models::ReplyTimes times;
  times.ms[starter] = {1400, 900, 20000};
  // The medium model has a memory figure but no times, so its need is the measured one while its
  // line says the speed isn't known.
  times.mem[medium] = 10'000'000'000;
  std::vector<InstalledModel> installed{im(starter, starter_size, true, false, "Qwen3 4B Instruct 2507"),
                                        im(medium, medium_size, false, false, "Qwen3 8B")};
  auto c = auto_choice::model_choice(std::string(starter), installed, snap, times);
  // Comes to 9,679,869,184, the 9.7 GB in the expected line. That is under the medium model's 10e9
  // but well over the starter's 3.8e9.
  const std::uint64_t room = gib16 - 8'000'000'000 + 2'000'000'000 - 1'500'000'000;
  // Comparing the dumped text checks key order too, and the stronger entry orders its keys
  // differently from the entries in models.
  EXPECT_EQ(auto_choice::to_json(c).dump(),
            Json({{"auto_line",
                   "Tovrin picks the model for chat, your staff and pictures, and you can still choose one yourself."},
                  {"chat_model", starter},
                  {"models",
                   Json::array({Json({{"file", starter},
                                      {"line",
                                       "Fits this computer's memory easily. Its answers on this computer have taken about 1 "
                                       "second each."},
                                      {"need_bytes", starter_size + 16384ull * 80'000},
                                      {"fits_now", true}}),
                                Json({{"file", medium},
                                      {"line",
                                       "Fits this computer's memory easily. Its speed on this computer has not been measured "
                                       "yet."},
                                      {"need_bytes", 10'000'000'000ull},
                                      {"fits_now", false}})})},
                  {"stronger",
                   Json({{"file", medium},
                         {"need_bytes", 10'000'000'000ull},
                         {"fits_now", false},
                         {"line",
                          "Qwen3 8B needs about 10.0 GB of memory, and this computer has about 9.7 GB free for it right "
                          "now. Close some apps, then try again."}})},
                  {"room_bytes", room}})
                .dump());
}

TEST(ModelChoice, EngineMemoryKeepsTheLargestSeen) {
  TempHome home;
  fs::path file = home.app_data() / "reply-times.json";
  // Zero bytes, no model and no figure are each dropped before anything is saved, so not even an
  // empty file appears.
  auto_choice::record_engine_memory(std::string(starter), 0u);
  auto_choice::record_engine_memory(std::nullopt, 5'000'000'000u);
  auto_choice::record_engine_memory(std::string(starter), std::nullopt);
  EXPECT_FALSE(fs::exists(file));  // nothing measured, nothing written

  auto_choice::record_engine_memory(std::string(starter), 5'000'000'000u);
  EXPECT_EQ(models::load_reply_times().mem.at(starter), 5'000'000'000u);
  // The write time shows that a smaller reading causes no write at all, which the unchanged value
  // alone couldn't tell.
  auto before = fs::last_write_time(file);
  auto_choice::record_engine_memory(std::string(starter), 4'000'000'000u);
  EXPECT_EQ(models::load_reply_times().mem.at(starter), 5'000'000'000u);
  EXPECT_EQ(fs::last_write_time(file), before);
  auto_choice::record_engine_memory(std::string(starter), 6'000'000'000u);
  EXPECT_EQ(models::load_reply_times().mem.at(starter), 6'000'000'000u);
}

// ------------------------------------------------------------ commands

TEST(FitCommands, AutoContextLengthAndAutoStatusThroughTheApp) {
  TempHome home;
  fs::path dir = home.app_data() / "models";
  {
    // The block ends this object before the next app is made. The memory figure is handed over in
    // the environment, so going from 8 to 16 GiB takes a second process.
    testing::AppProcess app({.home = home.path(), .executable = {}, .env = {{"TOVRIN_TEST_MEMORY_BYTES", "8589934592"}}});
    // No model installed: the figure for a size of 0.
    EXPECT_EQ(app.invoke("auto_context_length").body, 16384);
    // The files appear while the app is already running, so the command has to look in the folder
    // again for the next call.
    sized_file(dir / starter, starter_size);
    sized_file(dir / tiny, tiny_size);
    // The first listed name ("Llama…" sorts first) unless one is given.
    EXPECT_EQ(app.invoke("auto_context_length", {{"modelFile", nullptr}}).body, 14336);
    EXPECT_EQ(app.invoke("auto_context_length", {{"modelFile", starter}}).body, 4096);
    // A number in place of a file name is refused, while null above counts as not given.
    auto bad = app.invoke("auto_context_length", {{"modelFile", 5}});
    EXPECT_EQ(bad.status, 422);
  }

  // The starter gets times but no memory figure and the tiny model the reverse, so each entry
  // below mixes measured and unmeasured parts.
  write_file(home.app_data() / "reply-times.json",
             std::string(R"({"ms":{")") + starter + R"(":[1400,900,20000]},"mem":{")" + tiny + R"(":3800000000}})");
  testing::AppProcess app({.home = home.path(), .executable = {}, .env = {{"TOVRIN_TEST_MEMORY_BYTES", "17179869184"}}});
  auto reply = app.invoke("auto_status");
  ASSERT_EQ(reply.status, 200) << reply.body.dump();
  const auto& j = reply.body;
  // Json keeps keys in the order they were added; sorted, room_bytes would come before stronger.
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"auto_line", "chat_model", "models", "stronger", "room_bytes"}));
  EXPECT_EQ(j["chat_model"], starter);
  EXPECT_TRUE(j["stronger"].is_null());  // no local engine runs
  ASSERT_EQ(j["models"].size(), 2u);
  // The test fixes the total memory but not how much is in use, so the room is read from the
  // answer and fits_now is checked against it.
  std::uint64_t room = j["room_bytes"];
  EXPECT_EQ(j["models"][0]["file"], tiny);
  EXPECT_EQ(j["models"][0]["need_bytes"], 3'800'000'000u);
  EXPECT_EQ(j["models"][0]["line"], "Fits this computer's memory easily. Its speed on this computer has not been measured yet.");
  EXPECT_EQ(j["models"][0]["fits_now"], room >= 3'800'000'000u);
  EXPECT_EQ(j["models"][1]["file"], starter);
  // Counts 16384 tokens because this app is told of 16 GiB; at 8 GiB the starter got 4096.
  EXPECT_EQ(j["models"][1]["need_bytes"], starter_size + 16384ull * 80'000);
  EXPECT_EQ(j["models"][1]["line"],
            "Fits this computer's memory easily. Its answers on this computer have taken about 1 second each.");
}

}  // namespace
}  // namespace tovrin
