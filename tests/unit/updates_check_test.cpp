// Update checks against a loopback HTTPS feed: the release document, the
// signed archive download, the Info.plist check, the status and its events,
// the network log, and the gates of the automatic checks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "netlog/netlog.h"
#include "platform/picture_tool.h"
#include "platform/shell_test_hooks.h"
#include "settings/settings.h"
#include "support/temp_home.h"
#include "support/test_clock.h"
#include "support/update_feed.h"
#include "updates/updates.h"

namespace tovrin {
namespace {

using testing::Entry;
using testing::FeedSession;
using testing::TempHome;
using testing::TestClock;

constexpr std::int64_t start_ms = 1'800'000'000'000;
// Copied once into a string because the four cases of unreadable archives in the table below put
// it in their error field.
const std::string unreadable(updates::unreadable_version_text);

// This process's resident memory now (VmRSS) or at its peak since
// reset_peak (VmHWM), in bytes.
std::uint64_t resident(std::string_view field = "VmRSS:") {
  // A line of this file looks like "VmRSS:    2048 kB". What follows the field name goes to
  // stoull, which skips the leading blanks and stops at " kB", so 2048 comes back as 2048 * 1024 =
  // 2,097,152 bytes.
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(field)) return std::stoull(line.substr(field.size())) * 1024;
  // A field that is not listed, or a file that does not open, gives 0 rather than an error.
  return 0;
}
// Writing 5 here makes the kernel set VmHWM back to the present resident size. The temporary
// stream is closed at the end of the statement, so the reset has taken place when the function
// returns.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The log belongs to the whole process, not to one Updates, so a test notes the snapshot's size
// before its check and passes it here to get only the entries added since. from must not be past
// the log's present size.
std::vector<netlog::NetEvent> log_since(std::size_t from) {
  auto all = netlog::snapshot();
  return std::vector<netlog::NetEvent>(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
}

// Gives each test its own home, clock, shell and HTTPS feed, and builds the Updates under test on
// top of them. Checks run on the calling thread unless a test starts one itself, and their results
// are read back from three places: the returned status, the events kept by the shell, and the
// requests the feed's hub received.
class UpdateCheck : public ::testing::Test {
 protected:
  void SetUp() override { platform::set_clock(&clock); }
  void TearDown() override {
    // The clock is a member of the fixture, so the platform must let go of it here, before the
    // fixture is destroyed.
    platform::set_clock(nullptr);
    platform::remove_private_temp_dir();  // where archives go without an installed copy
  }

  // Replaces the background thread with a plain call: a job is finished when spawn returns, so a
  // test can count requests right after a focus without waiting. The closure holds this fixture,
  // so no Updates may outlive it.
  updates::Services services() {
    updates::Services s;
    s.spawn = [this](std::function<void()> job) {
      ++spawned;
      job();
    };
    return s;
  }
  // Uses the session's feed when none is given. A default-made Feed passed in is a feed of its own
  // and stands for having no update address, which is not the same as passing nothing.
  std::unique_ptr<updates::Updates> make(std::optional<updates::Feed> feed = std::nullopt) {
    return std::make_unique<updates::Updates>(shell, feed ? *feed : session.feed(), services());
  }
  // Keeps the payloads in the order they were sent and drops the shell's events of other names.
  std::vector<Json> events() {
    std::vector<Json> out;
    for (auto& e : shell.events())
      if (e.name == "update-status") out.push_back(e.payload);
    return out;
  }
  std::string good_archive(const std::string& version = "0.1.9") {
    return testing::tar_gz(testing::release_entries(testing::xml_plist("app.tovrin.desktop", version)));
  }

  // A release with 64 KiB of noise beside its Info.plist.
  std::string slow_archive() {
    // Random bytes do not compress, so the archive stays at 64 KiB or more. Zeros would shrink to
    // almost nothing and the download would end before a test could catch it running.
    std::string noise(65'536, '\0');
    randombytes_buf(noise.data(), noise.size());
    auto entries = testing::release_entries(testing::xml_plist("app.tovrin.desktop", "0.1.9"));
    entries.push_back({"Tovrin.app/Contents/noise", noise});
    return testing::tar_gz(entries);
  }
  // Waits until a check is downloading; false when it ended first.
  static bool wait_for_download(updates::Updates& updates) {
    // Polls each millisecond. An idle state only means the other thread has not begun, so it keeps
    // waiting; a check must therefore have been started, or this never returns.
    for (;;) {
      auto state = updates.current_update_status().state;
      if (state == "downloading") return true;
      if (state == "ready" || state == "failed" || state == "up_to_date") return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // Members are built in this order and destroyed in reverse, so the temporary home is there
  // before the others are made and outlasts them.
  TempHome home;
  TestClock clock{start_ms};
  platform::NullShell shell;
  FeedSession session;
  // Counts only jobs handed to spawn. A direct call of check_and_download does not pass through it
  // and leaves it unchanged.
  std::atomic<int> spawned{0};
};

TEST_F(UpdateCheck, StatusWithAndWithoutAFeed) {
  updates::Feed none;
  auto off = make(none);
  // The whole text is compared, so a field that is renamed, moved, or left out instead of sent as
  // null fails here.
  EXPECT_EQ(to_json(off->current_update_status()).dump(),
            R"({"state":"off","current_version":"0.1.8","channel":"beta","feed_host":null,"version":null,)"
            R"("notes":null,"received":0,"total":null,"error":null,"checked_at_ms":null})");
  EXPECT_EQ(off->check_and_download().state, "off");
  // With no feed, the thread's round and the focus must both do nothing, as the direct check does:
  // no request and no spawned job.
  off->checker_round();
  off->check_updates_on_focus();
  EXPECT_EQ(off->current_update_status().state, "off");
  EXPECT_TRUE(session.hub().requests().empty());
  EXPECT_EQ(spawned, 0);

  auto idle = make();
  auto s = idle->current_update_status();
  EXPECT_EQ(s.state, "idle");
  EXPECT_EQ(s.feed_host, "127.0.0.1:" + std::to_string(session.hub().port()));
  EXPECT_EQ(*updates::feed_url(idle->feed()), session.base() + "/beta/latest.json");
  // Neither building an Updates nor reading its status sends an event; only a check does.
  EXPECT_TRUE(events().empty());

  struct Case {
    std::string base;
    std::optional<std::string> host;
  };
  // The port is kept, while user name and password, path, query and fragment are dropped. An
  // address without a scheme has no host at all.
  for (const auto& c : std::vector<Case>{{"https://updates.example:8443/tovrin/x", "updates.example:8443"},
                                         {"updates.example/path?q", std::nullopt},
                                         {"https://me:pw@updates.example/", "updates.example"},
                                         {"https://h?x#y", "h"},
                                         // Curl reads the path as the host: that is where it would go.
                                         {"https:///path", "path"}})
    EXPECT_EQ(updates::feed_host(c.base), c.host) << c.base;
}

TEST_F(UpdateCheck, VersionOrder) {
  struct Case {
    const char* a;
    const char* b;
    std::optional<int> order;
  };
  // Numbers compare as numbers: 0.1.10 is after 0.1.9 and beta.10 after beta.2, where comparing
  // text would turn both round. A pre-release comes before its release and build data does not
  // count. Two-part versions and leading zeros are not versions and give no order rather than a
  // guess.
  for (const auto& c : std::vector<Case>{{"0.1.9", "0.1.8", 1},
                                         {"v0.1.8", "0.1.8", 0},
                                         {"0.1.10", "0.1.9", 1},
                                         {"0.2.0-beta.2", "0.2.0-beta.10", -1},
                                         {"0.2.0-beta", "0.2.0", -1},
                                         {"0.2.0+build.5", "0.2.0", 0},
                                         {"0.2", "0.1.8", std::nullopt},
                                         {"01.2.3", "0.1.8", std::nullopt}})
    EXPECT_EQ(updates::compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
}

TEST_F(UpdateCheck, FeedTextIsCleanedBeforeItIsShown) {
  const std::string platform = updates::platform_name();
  auto release = updates::read_release(
      R"({"version":"0.1.9","notes":"Fixes\u202e \u0007things.\nAnd more.","url":"https://x/a","signature":"s"})",
      "0.1.8", platform);
  // Two layers: the outer one fails when the document cannot be used, the inner one is empty when
  // it offers nothing to install. Both must hold before the release is read.
  ASSERT_TRUE(release && *release);
  EXPECT_EQ((*release)->notes, "Fixes things.\nAnd more.");
  // The version is judged as it was sent: with the override removed, 0.1.9-beta would be a
  // well-formed version, yet it is still refused. Only the copy put in the error message is
  // cleaned.
  EXPECT_EQ(updates::read_release(R"({"version":"0.1.9-beta\u202e","url":"https://x/a","signature":"s"})", "0.1.8",
                                  platform)
                .error(),
            "the release document's version is not a version: 0.1.9-beta");
}

// One case of a check: what the feed serves and how the check ends.
struct CheckCase {
  std::string name;
  // Sets up the case's own feed. good is an archive shared by all cases, so a case that changes it
  // works on a copy.
  std::function<void(FeedSession&, const std::string& good)> serve;
  std::string state;
  // The start of the expected error, not all of it; nullopt means that there must be no error.
  std::optional<std::string> error;
  // The purposes logged, in order ("" for none).
  std::vector<std::string> purposes;
};

// The log shows how far a check came. A refused signature, address or answer leaves "did not
// finish" on the download. A wrong or unreadable Info.plist is found only after a finished,
// verified download, so the log then has a plain "Update download" although the state is failed.
TEST_F(UpdateCheck, ChecksEndInTheirStateWithTheirLogEntries) {
  const std::string dl_failed = "Tovrin 0.1.9 did not download. Details: ";
  auto plist_archive = [](std::vector<Entry> entries) { return testing::tar_gz(entries); };
  std::vector<CheckCase> cases = {
      {"nothing newer",
       [](FeedSession& f, const std::string&) {
         // 0.1.8 is the running version, so the check ends before the archive address is used;
         // that address need not exist.
         f.hub().route("/beta/latest.json", testing::served(R"({"version":"0.1.8","url":"https://x/a","signature":"s"})"));
       },
       "up_to_date", std::nullopt, {"Update check"}},
      {"no release (404)", [](FeedSession&, const std::string&) {}, "up_to_date", std::nullopt, {"Update check"}},
      {"ready", [](FeedSession& f, const std::string& good) { f.offer("0.1.9", good); }, "ready", std::nullopt,
       {"Update check", "Update download"}},
      {"v-prefixed, binary plist, listed under platforms",
       [](FeedSession& f, const std::string&) {
         std::string archive =
             testing::tar_gz(testing::release_entries(testing::binary_plist(testing::xml_plist("app.tovrin.desktop", "0.1.9"))));
         // The address and signature stand only under this platform's name, with none at the top
         // level, so the case passes only if the platforms table is read.
         Json doc = {{"version", "v0.1.9"},
                     {"platforms",
                      {{updates::platform_name(),
                        {{"url", f.base() + "/release.tar.gz"}, {"signature", f.signer().sign(archive)}}}}}};
         f.hub().route("/release.tar.gz", testing::served(archive));
         f.hub().route("/beta/latest.json", testing::served(doc.dump()));
       },
       "ready", std::nullopt, {"Update check", "Update download"}},
      {"legacy signature", [](FeedSession& f, const std::string& good) { f.offer("0.1.9", good, f.signer().sign(good, true)); },
       "ready", std::nullopt, {"Update check", "Update download"}},
      {"a changed archive byte",
       [](FeedSession& f, const std::string& good) {
         std::string changed = good;
         // Flips the lowest bit of the middle byte. The length stays the same and the signature is
         // that of the unchanged archive, so only the signature check can tell.
         changed[changed.size() / 2] ^= 1;
         f.offer("0.1.9", changed, f.signer().sign(good));
       },
       "failed", dl_failed + "the signature does not match the archive", {"Update check", "Update download: did not finish"}},
      {"another key",
       [](FeedSession& f, const std::string& good) { f.offer("0.1.9", good, testing::Signer().sign(good)); },
       "failed", dl_failed + "the archive was signed with another key",
       {"Update check", "Update download: did not finish"}},
      {"a changed trusted comment",
       [](FeedSession& f, const std::string& good) {
         auto sig = testing::unbase64(f.signer().sign(good));
         // The signature text is base64, so it is decoded, edited and encoded again. The
         // replacement is as long as the 11 characters it takes out. The archive's own signature
         // still fits; only the one over the trusted comment no longer does.
         auto at = sig.find("timestamp:1");
         sig.replace(at, 11, "timestamp:2");
         f.offer("0.1.9", good, testing::base64(sig));
       },
       "failed", dl_failed + "the signature's trusted comment was changed",
       {"Update check", "Update download: did not finish"}},
      {"download 404",
       [](FeedSession& f, const std::string& good) {
         f.offer("0.1.9", good);
         // Must come after offer, which sets a good route for the same path; this replaces it
         // while the release document stays valid.
         f.hub().route("/release.tar.gz", testing::served("gone", 404));
       },
       "failed", dl_failed + "Download request failed with status: 404", {"Update check", "Update download: did not finish"}},
      {"an http archive address",
       [](FeedSession& f, const std::string& good) {
         Json doc = {{"version", "0.1.9"},
                     {"url", "http://127.0.0.1:" + std::to_string(f.hub().plain_port()) + "/release.tar.gz"},
                     {"signature", f.signer().sign(good)}};
         f.hub().route("/beta/latest.json", testing::served(doc.dump()));
       },
       "failed", dl_failed + "the archive address is not https: http://127.0.0.1:", {"Update check", "Update download: did not finish"}},
      {"wrong bundle identifier",
       [&](FeedSession& f, const std::string&) {
         f.offer("0.1.9", plist_archive(testing::release_entries(testing::xml_plist("app.other.desktop", "0.1.9"))));
       },
       "failed", "The app inside this update is not Tovrin, so Tovrin did not keep it. It tries again at the next check.",
       {"Update check", "Update download"}},
      {"wrong version",
       [&](FeedSession& f, const std::string&) {
         // The feed says v0.1.9 and the message 0.1.9, so the v is dropped before comparing. The
         // app's 0.1.09 is then a different version and is shown just as its Info.plist has it.
         f.offer("v0.1.9", plist_archive(testing::release_entries(testing::xml_plist("app.tovrin.desktop", "0.1.09"))));
       },
       "failed",
       "This update says it is Tovrin 0.1.9, but the app inside it is 0.1.09, so Tovrin did not keep it. It tries again "
       "at the next check.",
       {"Update check", "Update download"}},
      {"Info.plist twice",
       [&](FeedSession& f, const std::string&) {
         auto entries = testing::release_entries(testing::xml_plist("app.tovrin.desktop", "0.1.9"));
         // Entry 2 is the Info.plist, the one replaced by a link further down. Two of them leave
         // it open which one counts, so the archive is refused even though both say the same.
         entries.push_back(entries[2]);
         f.offer("0.1.9", plist_archive(entries));
       },
       "failed", unreadable, {"Update check", "Update download"}},
      {"only ./Tovrin.app paths",
       [&](FeedSession& f, const std::string&) {
         auto entries = testing::release_entries(testing::xml_plist("app.tovrin.desktop", "0.1.9"));
         for (auto& e : entries) e.path = "./" + e.path;
         f.offer("0.1.9", plist_archive(entries));
       },
       "failed", unreadable, {"Update check", "Update download"}},
      {"Info.plist a link",
       [&](FeedSession& f, const std::string&) {
         auto entries = testing::release_entries(testing::xml_plist("app.tovrin.desktop", "0.1.9"));
         entries[2] = {"Tovrin.app/Contents/Info.plist", "", Entry::Type::symlink, "../Other.plist"};
         f.offer("0.1.9", plist_archive(entries));
       },
       "failed", unreadable, {"Update check", "Update download"}},
      {"a signed plain tar",
       [&](FeedSession& f, const std::string&) {
         // The signature is made over the very bytes served, so it matches; the archive fails only
         // when it is unpacked as gzip.
         f.offer("0.1.9", testing::tar_gz(testing::release_entries(testing::xml_plist("app.tovrin.desktop", "0.1.9")),
                                          /*gzip=*/false));
       },
       "failed", unreadable, {"Update check", "Update download"}},
      {"a feed that is not JSON",
       [](FeedSession& f, const std::string&) { f.hub().route("/beta/latest.json", testing::served("<html>")); }, "failed",
       "The update server did not give Tovrin a usable answer. Details: the release document is not JSON: ",
       {"Update check: did not finish"}},
      {"a key given twice keeps its last value",
       [](FeedSession& f, const std::string& good) {
         f.hub().route("/release.tar.gz", testing::served(good));
         // The first version, 0.1.7, is older than the running one and would end as up_to_date;
         // ending in ready shows that the last one, 0.1.9, was used.
         f.hub().route("/beta/latest.json",
                       testing::served(R"({"version":"0.1.7","version":"0.1.9","url":")" + f.base() +
                                       R"(/release.tar.gz","signature":")" + f.signer().sign(good) + R"("})"));
       },
       "ready", std::nullopt, {"Update check", "Update download"}},
      {"a release document past its cap",
       [](FeedSession& f, const std::string&) {
         // The notes alone fill the cap, so the rest of the document takes it over. With version
         // 0.1.8 a document that was read would end as up_to_date, so failed can only come from
         // the cap.
         Json doc = {{"version", "0.1.8"}, {"notes", std::string(updates::max_release_document, 'n')}};
         f.hub().route("/beta/latest.json", testing::served(doc.dump()));
       },
       "failed",
       "The update server did not give Tovrin a usable answer. Details: the answer is longer than 1048576 bytes",
       {"Update check: did not finish"}},
  };

  const std::string good = good_archive();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new feed and a new Updates for each case, so no route, signing key or ready update carries
    // over to the next.
    FeedSession feed;
    c.serve(feed, good);
    updates::Updates updates(shell, feed.feed(), services());
    std::size_t logged = netlog::snapshot().size();
    // Moves the clock so that each case has its own time: the first ends at start_ms + 1000, the
    // second at start_ms + 2000. A stale checked_at_ms would show.
    clock.now += 1000;
    auto end = updates.check_and_download();
    EXPECT_EQ(end.state, c.state);
    if (c.error)
      EXPECT_TRUE(end.error && end.error->starts_with(*c.error)) << end.error.value_or("(none)");
    else
      EXPECT_EQ(end.error, std::nullopt);
    EXPECT_EQ(end.checked_at_ms, static_cast<std::uint64_t>(clock.now.load()));
    EXPECT_EQ(updates.current_update_status(), end);
    EXPECT_EQ(updates.has_pending(), c.state == "ready");
    EXPECT_FALSE(updates.busy());
    std::vector<std::string> purposes;
    for (const auto& e : log_since(logged)) purposes.push_back(e.purpose);
    EXPECT_EQ(purposes, c.purposes);
    if (c.state == "ready") {
      // Compares the end only, since one case is offered as v0.1.9.
      EXPECT_EQ(end.version.value().ends_with("0.1.9"), true);
      EXPECT_EQ(end.received, end.total.value());
      EXPECT_EQ(log_since(logged).back().bytes, end.received);
    }
    if (end.error && end.error->starts_with(dl_failed)) {
      EXPECT_EQ(end.version, "0.1.9");
    }
  }
}

TEST_F(UpdateCheck, ProgressIsSentAtMostOncePerQuarterMebibyteAndNeverStored) {
  std::string noise(590'000, '\0');
  randombytes_buf(noise.data(), noise.size());
  auto entries = testing::release_entries(testing::xml_plist("app.tovrin.desktop", "0.1.9"));
  entries.push_back({"Tovrin.app/Contents/Resources.bin", noise});
  std::string archive = testing::tar_gz(entries);
  // The archive has to pass the second step, 524,288, by at least one 16,384-byte piece. It stays
  // well below a third step at 786,432, so exactly two progress events are due.
  ASSERT_GT(archive.size(), 524'288u + 16'384u);
  session.offer("0.1.9", archive);
  // Sixteen pieces of 16,384 bytes make 262,144, so each step falls on the end of a piece. The 5
  // ms before each piece give the watcher, which looks every 2 ms, time to see the download.
  session.hub().route("/release.tar.gz", testing::served(archive, 200, 5, 16'384));
  auto updates = make();

  std::atomic<bool> done{false};
  std::vector<updates::UpdateStatus> seen;
  std::thread watcher([&] {
    while (!done) {
      auto s = updates->current_update_status();
      if (s.state == "downloading") seen.push_back(s);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  auto end = updates->check_and_download();
  // The watcher loops until this is set, so it must come before the join. seen is written by that
  // thread alone and read only after the join.
  done = true;
  watcher.join();

  std::vector<std::string> states;
  std::vector<std::uint64_t> progress;
  for (const auto& e : events()) {
    states.push_back(e["state"]);
    // The first downloading event marks the start with 0 received and is not progress; leaving it
    // out gives the two steps checked below.
    if (e["state"] == "downloading" && e["received"] != 0) {
      progress.push_back(e["received"]);
      EXPECT_EQ(e["total"], archive.size());
    }
  }
  EXPECT_EQ(states, (std::vector<std::string>{"checking", "downloading", "downloading", "downloading", "ready"}));
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_EQ(progress[0], 262'144u);
  EXPECT_EQ(progress[1], 524'288u);
  EXPECT_EQ(end.received, archive.size());
  EXPECT_EQ(end.total, archive.size());
  ASSERT_FALSE(seen.empty());
  // Progress goes out in events only: a status read during the download still says 0 received and
  // no total. The final status has both numbers.
  for (const auto& s : seen) {
    EXPECT_EQ(s.received, 0u);
    EXPECT_EQ(s.total, std::nullopt);
  }
}

TEST_F(UpdateCheck, AnArchiveThatNeverEndsStopsAtItsCapOnDiskNotInMemory) {
  namespace fs = std::filesystem;
  // Sparse, so it takes no room on disk; larger than the cap.
  const fs::path endless = testing::make_test_folder("endless-") / "release.tar.gz";
  // resize_file needs a file that exists, so an empty one is made first and then stretched to 16
  // MiB past the cap without writing data.
  std::ofstream{endless};
  fs::resize_file(endless, updates::max_archive + (16u << 20));
  // The archive is kept beside the installed copy, and goes with the check.
  const fs::path parent = testing::make_test_folder("installed-");
  fs::create_directories(parent / "Tovrin.app");
  updates::Services kept_beside = services();
  kept_beside.bundle = [&]() -> Result<fs::path> { return parent / "Tovrin.app"; };

  struct Case {
    std::string name;
    bool chunked;
    // Without a length the client can only count, so it stops near the cap, at most 256 KiB short
    // of it. With a length it refuses before taking any of the body, hence 0 to 0.
    std::uint64_t least, most;  // received
  };
  const std::vector<Case> cases = {
      {"without a length", true, updates::max_archive - (256u << 10), updates::max_archive},
      {"with its length", false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    session.offer("0.1.9", good_archive());
    testing::HubRoute route;
    // offer first gives a valid document and signature; this route then puts the endless file in
    // the archive's place.
    route.disk = endless;
    route.chunked = c.chunked;
    session.hub().route("/release.tar.gz", route);
    updates::Updates updates(shell, session.feed(), kept_beside);
    std::size_t logged = netlog::snapshot().size();

    // The peak must be reset before the base is read. Otherwise an earlier, higher peak from
    // another test would be counted as growth of this one.
    reset_peak();
    std::uint64_t before = resident();
    auto start = std::chrono::steady_clock::now();
    auto end = updates.check_and_download();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::uint64_t growth = resident("VmHWM:") - before;
    std::printf("endless archive %s: peak resident memory +%.1f MB, %.2f s\n", c.name.c_str(), growth / 1e6, seconds);

    EXPECT_EQ(end.state, "failed");
    EXPECT_EQ(end.error,
              "Tovrin 0.1.9 did not download. Details: the archive is larger than 512 MB, far more than any Tovrin "
              "update, so Tovrin stopped the download");
    auto log = log_since(logged);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].purpose, "Update download: did not finish");
    EXPECT_GE(log[1].bytes, c.least);
    EXPECT_LE(log[1].bytes, c.most);
    // 64 MiB is far below the archive's cap, so a download held in memory would go over it.
    EXPECT_LT(growth, 64u << 20);
    EXPECT_LT(seconds, 120);
    // Only Tovrin.app may be left in the folder: the partly written archive is removed although
    // the check failed.
    EXPECT_EQ(std::distance(fs::directory_iterator(parent), fs::directory_iterator()), 1);
  }
}

TEST_F(UpdateCheck, ADownloadThatKeepsReceivingOutlastsTheTimeOutAndASilenceEndsIt) {
  const std::string archive = slow_archive();
  updates::Feed feed = session.feed();
  // Set on a copy of the feed, which is why make is given it below; the session's own feed keeps
  // its time-out.
  feed.timeout_ms = 1000;
  struct Case {
    std::string name;
    int delay_ms;  // before each piece
    std::size_t piece;
    std::string state;
    std::optional<std::string> error;
  };
  for (const auto& c : std::vector<Case>{
           {"a piece every 100 ms for 3 s", 100, archive.size() / 30 + 1, "ready", std::nullopt},
           {"nothing for 2.5 s", 2500, archive.size(), "failed",
            "Tovrin 0.1.9 did not download. Details: nothing arrived for 1 second"}}) {
    SCOPED_TRACE(c.name);
    session.offer("0.1.9", archive);
    session.hub().route("/release.tar.gz", testing::served(archive, 200, c.delay_ms, c.piece));
    auto end = make(feed)->check_and_download();
    EXPECT_EQ(end.state, c.state);
    EXPECT_EQ(end.error, c.error);
  }
}

TEST_F(UpdateCheck, ConcurrentChecksRunOneAndAReadyUpdateStopsChecks) {
  // A download that takes a while.
  const std::string archive = slow_archive();
  session.offer("0.1.9", archive);
  // At least 16 pieces with 50 ms before each, so the download lasts some 0.8 s, long enough for
  // the second check to meet it.
  session.hub().route("/release.tar.gz", testing::served(archive, 200, 50, 4096));
  auto updates = make();
  updates::UpdateStatus first, second;
  std::thread a([&] { first = updates->check_and_download(); });
  if (!wait_for_download(*updates)) {
    // FAIL returns from the test, and destroying a thread that was not joined ends the whole
    // process, so the join comes first.
    a.join();
    FAIL() << "the check ended before its download was seen";
  }
  // Does not wait for the running check: it answers at once with the state it finds.
  second = updates->check_and_download();
  a.join();
  EXPECT_EQ(second.state, "downloading");
  EXPECT_EQ(first.state, "ready");
  int feed_requests = 0;
  for (const auto& r : session.hub().requests()) feed_requests += r.target == "/beta/latest.json";
  EXPECT_EQ(feed_requests, 1);

  // Ready holds: another check answers it and asks nothing.
  session.hub().clear_requests();
  EXPECT_EQ(updates->check_and_download(), first);
  EXPECT_TRUE(session.hub().requests().empty());
}

TEST_F(UpdateCheck, AutomaticChecksWaitAnHourAndObeyTheSetting) {
  // No address or signature is needed here, as a version that is not newer ends the check before
  // either is used.
  session.hub().route("/beta/latest.json", testing::served(R"({"version":"0.1.8"})"));
  auto updates = make();
  auto checks = [&] {
    int n = 0;
    for (const auto& r : session.hub().requests()) n += r.target == "/beta/latest.json";
    return n;
  };

  // A focus before any finished check starts nothing; the thread's round does.
  updates->check_updates_on_focus();
  EXPECT_EQ(checks(), 0);
  updates->checker_round();
  EXPECT_EQ(checks(), 1);
  // The clock moves only when the test moves it, so this is exactly the time at which the check
  // finished.
  std::int64_t finished = clock.now;

  struct Step {
    std::int64_t at;  // after the last finished check
    bool focus_checks;
  };
  // One millisecond short of the hour starts nothing; the full hour does. At 3,600,000 the focus
  // makes the one request, and the round right after it finds a check of age 0 and makes none.
  for (const auto& step : std::vector<Step>{{3'599'999, false}, {3'600'000, true}}) {
    clock.now = finished + step.at;
    int before = checks();
    updates->check_updates_on_focus();
    EXPECT_EQ(checks() - before, step.focus_checks ? 1 : 0) << step.at;
    updates->checker_round();  // within the hour of the focus's check, or of the last
    EXPECT_EQ(checks() - before, step.focus_checks ? 1 : 0) << step.at;
  }
  finished = clock.now;

  // The clock set back: the check lies in the future and counts as age 0.
  clock.now = finished - 10'000'000;
  updates->checker_round();
  updates->check_updates_on_focus();
  // Back on the true time line, one millisecond before the hour is up. The count stays at 2, so
  // the set-back clock neither started a check nor changed when the last one finished.
  clock.now = finished + 3'599'999;
  updates->checker_round();
  EXPECT_EQ(checks(), 2);

  // With the setting off neither starts one; the command still does.
  Settings off = settings::load();
  off.check_updates = false;
  ASSERT_TRUE(settings::save(off));
  // Ten intervals on, age can no longer hold a check back, so only the setting can.
  clock.now = finished + 10 * updates::check_interval_ms;
  updates->checker_round();
  updates->check_updates_on_focus();
  EXPECT_EQ(checks(), 2);
  EXPECT_EQ(updates->check_and_download().state, "up_to_date");
  EXPECT_EQ(checks(), 3);
}

TEST_F(UpdateCheck, BusyAndPendingHoldTheAutomaticChecks) {
  // A download that takes a while.
  const std::string archive = slow_archive();
  session.offer("0.1.9", archive);
  session.hub().route("/release.tar.gz", testing::served(archive, 200, 50, 4096));
  auto updates = make();
  auto checks = [&] {
    int n = 0;
    for (const auto& r : session.hub().requests()) n += r.target == "/beta/latest.json";
    return n;
  };
  std::thread running([&] { updates->check_and_download(); });
  if (!wait_for_download(*updates)) {
    running.join();
    FAIL() << "the check ended before its download was seen";
  }
  EXPECT_TRUE(updates->busy());
  // Moves past the interval during the download, so the age of the last check is no reason to wait
  // and the running check alone must hold the others back.
  clock.now += 2 * updates::check_interval_ms;
  updates->checker_round();
  updates->check_updates_on_focus();
  EXPECT_EQ(checks(), 1);
  running.join();
  ASSERT_TRUE(updates->has_pending());
  // Past the interval once more, now with nothing running: here only the update that is ready
  // holds the checks.
  clock.now += 2 * updates::check_interval_ms;
  updates->checker_round();
  updates->check_updates_on_focus();
  EXPECT_EQ(checks(), 1);
  // Neither focus handed over a job. The check on the running thread was a direct call and is not
  // counted.
  EXPECT_EQ(spawned, 0);
}

}  // namespace
}  // namespace tovrin
