// Model downloads against the HTTPS test hub: catalog models with their
// projector, single hub files, every way a transfer can fail (and that each
// leaves nothing behind), cancelling, the registry, progress events, the
// unchecked list and the network log; the commands through the table.
#include "models/models.h"

#include <sys/stat.h>

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "dispatch/pool.h"
#include "netlog/netlog.h"
#include "platform/shell_test_hooks.h"
#include "support/hub_session.h"
#include "support/temp_home.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using models::DownloadProgress;
using testing::HubRoute;
using testing::HubSession;
using testing::sha256_hex;
using testing::TempHome;
using namespace std::chrono_literals;

// Runs downloads into a temporary home against a local HTTPS server and checks four traces of
// each: the returned status, the files in the models folder, the progress events and the network
// log. The fixture holds the server, the registry of running downloads and one catalog entry whose
// bodies, digests and addresses are built here, so a test changes one part and sees what follows.
// Progress arrives through a callback that records it under a lock, since some tests run the
// transfer on a second thread. Routes must be set before the download that asks for them, and the
// network log belongs to the whole process, so only entries added since the fixture began are
// counted.
std::string bytes_of(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1664525u + 1013904223u;
    // The top byte is used because the low bits of such a generator hardly vary: multiplier and
    // increment are both odd, so the lowest bit just alternates.
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// Sets up a plain binary body. With pieces of at most 131,072 bytes, the 1,200,000-byte model
// takes ten pieces and the 300,000-byte projector three, so a delay for each piece stretches the
// model's transfer much more.
HubRoute file_route(const std::string& body, int delay_ms = 0) {
  HubRoute r;
  r.content_type = "application/octet-stream";
  r.body = body;
  r.chunk_delay_ms = delay_ms;
  r.piece_bytes = 131'072;
  return r;
}

// Keeps the arrival time with each event, because the pacing of progress is checked as well as its
// content.
struct Recorded {
  DownloadProgress progress;
  std::chrono::steady_clock::time_point at;
};

// Collects progress from whichever thread runs the download. The callback holds a pointer to this
// object, so the sink must outlive each download that was given it.
class Sink {
 public:
  models::ProgressSink fn() {
    return [this](const DownloadProgress& p) {
      std::lock_guard lock(mutex_);
      // The time is taken while the lock is held, so the order of the list and the order of the
      // times agree.
      events_.push_back({p, std::chrono::steady_clock::now()});
      cv_.notify_all();
    };
  }
  // Returns a copy, so a test can walk the events while a running download goes on adding to the
  // list.
  std::vector<Recorded> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  bool wait_for_event(std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex_);
    // The condition is tested before sleeping, so an event that came before the call counts and
    // returns at once. False means that the timeout passed with no event at all.
    return cv_.wait_for(lock, timeout, [&] { return !events_.empty(); });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Recorded> events_;
};

// Members are built in the order they stand here and destroyed in reverse, and later ones read
// earlier ones. The sink goes before the registry and the hub, so a test must have its download
// finished by the end of its body.
class Downloads : public ::testing::Test {
 protected:
  TempHome home;
  HubSession session;
  testing::TestHub& hub = session.hub();
  models::Downloads downloads;
  Sink sink;
  // Remembers how long the process-wide network log already was, so that entries from earlier
  // tests stay out of log().
  std::size_t log_start = netlog::snapshot().size();

  // A vision entry of the test catalog: a model and its projector, served
  // by the hub under the entry's addresses.
  const std::string model_body = bytes_of(1'200'000, 1);
  // Another seed gives other content and so another digest. Tests rely on this when they use the
  // projector's digest as a well-formed but wrong one for the model.
  const std::string projector_body = bytes_of(300'000, 2);
  std::string model_sha = sha256_hex(model_body);
  std::string projector_sha = sha256_hex(projector_body);
  std::string model_url = HubSession::url("/t/vision-GGUF/resolve/main/vision-Q4.gguf");
  std::string projector_url = HubSession::url("/t/vision-GGUF/resolve/main/mmproj-f16.gguf");
  // Stands after the bodies, digests and addresses because its initialiser reads them. It is not
  // const, so a test can spoil one field before it downloads.
  catalog::CatalogModel vision{"test-vision", "Test vision", "vision-Q4.gguf", model_url, model_body.size(),
                               "8gb", "Test", "A test model.", false, true, false, false, false, false,
                               "vision-mmproj-f16.gguf", projector_url, projector_body.size(), model_sha,
                               projector_sha};

  void SetUp() override {
    // The 40 ms delay makes the model's ten pieces last longer than the 150 ms between progress
    // events, so some arrive before the final one. The projector has no delay.
    hub.route("/t/vision-GGUF/resolve/main/vision-Q4.gguf", file_route(model_body, 40));
    hub.route("/t/vision-GGUF/resolve/main/mmproj-f16.gguf", file_route(projector_body));
    models::set_free_disk_reader(nullptr);
  }
  // Runs even when a fatal assertion ends the test early, so an invented disk reading cannot reach
  // the next test.
  void TearDown() override { models::set_free_disk_reader(nullptr); }

  fs::path models_dir() const { return home.app_data() / "models"; }
  // Hands out the address of the fixture's own entry, so a change a test makes to it is seen by
  // the download. Another id gives null, which stands for an unknown model.
  models::CatalogLookup lookup() {
    return [this](std::string_view id) -> const catalog::CatalogModel* { return id == vision.id ? &vision : nullptr; };
  }
  std::vector<netlog::NetEvent> log() const {
    auto all = netlog::snapshot();
    return {all.begin() + static_cast<std::ptrdiff_t>(log_start), all.end()};
  }
  // The names in the models folder.
  std::set<std::string> folder() const {
    std::set<std::string> names;
    std::error_code ec;
    // With the error code the iterator becomes the end iterator when the folder does not exist, so
    // a folder that was never created reads as empty. Partial files are listed too, so an empty
    // result also means that no .part file was left.
    for (const auto& e : fs::directory_iterator(models_dir(), ec)) names.insert(e.path().filename().string());
    return names;
  }
  // Downloads one hub file under the id "hf:" plus its name, the id that cancel() needs. A size of
  // 0 means the size is not known, and no digest means the content cannot be checked.
  Status file(const std::string& path, const std::string& name, std::uint64_t size,
              std::optional<std::string> sha = std::nullopt) {
    return models::download_file(downloads, {HubSession::url(path), name, size, std::move(sha)}, sink.fn());
  }
};

TEST_F(Downloads, CatalogModelThenItsProjector) {
  auto start = std::chrono::steady_clock::now();
  auto done = models::download_model(downloads, "test-vision", sink.fn(), lookup());
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(folder(), (std::set<std::string>{"vision-Q4.gguf", "vision-mmproj-f16.gguf"}));
  EXPECT_EQ(testing::read_file(models_dir() / "vision-Q4.gguf"), model_body);
  EXPECT_EQ(testing::read_file(models_dir() / "vision-mmproj-f16.gguf"), projector_body);

  auto events = sink.events();
  ASSERT_GE(events.size(), 3u);  // the slow model body gives progress on the way
  // The first event is held back like the later ones: none comes within 150 ms of the start.
  EXPECT_GE(events.front().at - start, 150ms);
  std::vector<DownloadProgress> finals;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const auto& p = events[i].progress;
    EXPECT_EQ(p.id, "test-vision");
    if (p.done) finals.push_back(p);
    // Pairs with a final event are left out. A final event need not wait for the interval, and
    // after it the count starts again from zero for the projector.
    if (i > 0 && !events[i - 1].progress.done && !p.done) {
      EXPECT_GE(events[i].at - events[i - 1].at, 150ms);
      EXPECT_GE(p.downloaded, events[i - 1].progress.downloaded);
    }
  }
  // Both files report under the same id, each with its own total: 1,200,000 and then 300,000, not
  // a sum of 1,500,000. A reader of these events therefore sees done twice for one model.
  EXPECT_EQ(finals, (std::vector<DownloadProgress>{{"test-vision", model_body.size(), model_body.size(), true},
                                                   {"test-vision", projector_body.size(), projector_body.size(), true}}));
  EXPECT_TRUE(events.back().progress.done);
  // Comparing the text rather than the values also fixes the order of the keys.
  EXPECT_EQ(models::to_json(finals[0]).dump(),
            R"({"id":"test-vision","downloaded":1200000,"total":1200000,"done":true})");

  auto entries = log();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].url, model_url);
  EXPECT_EQ(entries[0].purpose, "Model download (Hugging Face)");
  EXPECT_EQ(entries[0].bytes, model_body.size());
  EXPECT_EQ(entries[1].url, projector_url);
  EXPECT_EQ(entries[1].bytes, projector_body.size());
  EXPECT_FALSE(downloads.cancel("test-vision"));  // no longer registered

  // A second call finds both in place: nothing asked, no event.
  hub.clear_requests();
  ASSERT_TRUE(models::download_model(downloads, "test-vision", sink.fn(), lookup()));
  EXPECT_TRUE(hub.requests().empty());
  EXPECT_EQ(sink.events().size(), events.size());
}

TEST_F(Downloads, WrongDigestKeepsNothing) {
  // This is a proper digest of other content, so it is compared and found different instead of
  // counting as absent.
  vision.sha256 = projector_sha;  // the catalog expects other content
  auto done = models::download_model(downloads, "test-vision", sink.fn(), lookup());
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "This model file is not the one Tovrin checked, so Tovrin did not keep it. Try again later.");
  EXPECT_TRUE(folder().empty());
  for (const auto& e : sink.events()) EXPECT_FALSE(e.progress.done);
  auto entries = log();
  // One entry shows that the projector is not asked for once the model has failed.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].purpose, "Model download (Hugging Face): did not finish");
  EXPECT_EQ(entries[0].bytes, model_body.size());  // all of it came, and was not kept

  hub.route("/o/r/resolve/main/x.gguf", file_route(model_body));
  // The same mismatch on a single hub file gives another text, because here the expected digest
  // comes from the hub's listing and not from the catalog.
  auto listed = file("/o/r/resolve/main/x.gguf", "x.gguf", model_body.size(), projector_sha);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(),
            "This file does not match the fingerprint Hugging Face lists for it, so Tovrin did not keep it.");
  EXPECT_TRUE(folder().empty());
}

TEST_F(Downloads, ProjectorFailureAfterTheModel) {
  // A catalog file with no digest is refused with the same text as a wrong one, while a single hub
  // file without a digest is kept and listed as unchecked.
  vision.mmproj_sha256 = std::nullopt;
  auto done = models::download_model(downloads, "test-vision", sink.fn(), lookup());
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "This model file is not the one Tovrin checked, so Tovrin did not keep it. Try again later.");
  // The model was complete and checked before the projector's turn, so it stays although the call
  // as a whole failed.
  EXPECT_EQ(folder(), std::set<std::string>{"vision-Q4.gguf"});
}

TEST_F(Downloads, BodyShorterThanAnnounced) {
  for (bool chunked : {false, true}) {
    HubRoute r = file_route(model_body);
    r.cut_after = 500'000;
    // A chunked answer carries no Content-Length, so the second round has only the caller's size
    // to tell how much should have come.
    r.chunked = chunked;
    hub.route("/o/r/resolve/main/short.gguf", r);
    auto done = file("/o/r/resolve/main/short.gguf", "short.gguf", model_body.size());
    ASSERT_FALSE(done);
    // Both numbers are far below a tenth of a gigabyte: 500,000 and 1,200,000 bytes each print as
    // 0.0.
    EXPECT_EQ(done.error(), "The download stopped at 0.0 of 0.0 GB. Try again.") << chunked;
    EXPECT_TRUE(folder().empty());
    // The network log shows what was received.
    ASSERT_FALSE(log().empty());
    EXPECT_EQ(log().back().purpose, "Model download (Hugging Face): did not finish");
    EXPECT_EQ(log().back().bytes, 500'000u) << chunked;
  }
  // Sizes are in units of 1,000,000,000 bytes with one decimal, rounded half up: 49,999,999 gives
  // 0.0 and 50,000,000 gives 0.1. The largest value guards against overflow, since adding
  // 50,000,000 to it before dividing would wrap round and print 0.0.
  EXPECT_EQ(models::gigabytes(1'234'567'890), "1.2");
  EXPECT_EQ(models::gigabytes(2'497'281'120), "2.5");
  EXPECT_EQ(models::gigabytes(3'497'281'120), "3.5");
  EXPECT_EQ(models::gigabytes(3'000'000'000), "3.0");
  EXPECT_EQ(models::gigabytes(49'999'999), "0.0");
  EXPECT_EQ(models::gigabytes(50'000'000), "0.1");
  EXPECT_EQ(models::gigabytes(UINT64_MAX), "18446744073.7");
}

TEST_F(Downloads, SizeRules) {
  HubRoute unsized = file_route(model_body);
  // Chunked encoding is what takes the length away; the body itself is the same as on the sized
  // route.
  unsized.chunked = true;
  hub.route("/o/r/resolve/main/unsized.gguf", unsized);
  hub.route("/o/r/resolve/main/sized.gguf", file_route(model_body));

  // More than expected: stopped at the chunk that crosses the size.
  auto bigger = file("/o/r/resolve/main/unsized.gguf", "big.gguf", 1000);
  ASSERT_FALSE(bigger);
  EXPECT_EQ(bigger.error(), "The download was bigger than Hugging Face said, so Tovrin stopped it and did not keep it.");
  // A length other than the listed one: nothing written.
  auto other = file("/o/r/resolve/main/sized.gguf", "other.gguf", 1000);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), "Hugging Face is sending a file of another size than it lists, so Tovrin did not download it.");
  // Unknown size and no length.
  auto unknown = file("/o/r/resolve/main/unsized.gguf", "unknown.gguf", 0);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Hugging Face did not say how big this file is, so Tovrin did not download it.");
  EXPECT_TRUE(folder().empty());

  // Unknown size with a length: that length is the total.
  auto sized = file("/o/r/resolve/main/sized.gguf", "sized.gguf", 0, model_sha);
  ASSERT_TRUE(sized) << sized.error();
  ASSERT_FALSE(sink.events().empty());
  // With 0 passed as the size, the total in the event can only have come from the answer's length.
  EXPECT_EQ(sink.events().back().progress, (DownloadProgress{"hf:sized.gguf", model_body.size(), model_body.size(), true}));
  EXPECT_EQ(folder(), std::set<std::string>{"sized.gguf"});
  auto entries = log();
  // The three refusals are logged as well, because each was decided only after the request had
  // gone out.
  ASSERT_EQ(entries.size(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(entries[i].purpose, "Model download (Hugging Face): did not finish");
  EXPECT_EQ(entries[3].bytes, model_body.size());
}

TEST_F(Downloads, RequestFailures) {
  // Each route is built by a lambda that is called on the spot, which keeps its settings beside
  // its address.
  hub.route("/o/r/resolve/main/gone.gguf", [] {
    HubRoute r;
    r.status = 503;
    r.body = "busy";
    return r;
  }());
  hub.route("/o/r/resolve/main/plain.gguf", [&] {
    HubRoute r;
    r.redirect_to = "http://127.0.0.1:" + std::to_string(hub.plain_port()) + "/x.gguf";
    return r;
  }());
  hub.route("/o/r/resolve/main/moved.gguf", [&] {
    HubRoute r;
    r.redirect_to = HubSession::url("/cdn/x.gguf");
    return r;
  }());
  hub.route("/cdn/x.gguf", file_route(projector_body));

  // The size asked for equals the four bytes of "busy", so the length gives no reason to refuse
  // and the status code must decide.
  auto gone = file("/o/r/resolve/main/gone.gguf", "gone.gguf", 4);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "Hugging Face could not send the file. Try again later. Details: code 503.");
  auto missing = file("/o/r/resolve/main/nothing.gguf", "nothing.gguf", 4);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Hugging Face could not send the file. Try again later. Details: code 404.");
  auto plain = file("/o/r/resolve/main/plain.gguf", "plain.gguf", 4);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error(), models::hf_insecure_redirect_text);
  // The plain HTTP port saw no request, so the redirect was refused before it was followed and not
  // after an answer came.
  EXPECT_TRUE(hub.plain_requests().empty());
  EXPECT_TRUE(folder().empty());

  // A redirect that stays on HTTPS is followed, and the digest is checked on the content that
  // finally arrives.
  auto moved = file("/o/r/resolve/main/moved.gguf", "moved.gguf", projector_body.size(), projector_sha);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(testing::read_file(models_dir() / "moved.gguf"), projector_body);
}

TEST_F(Downloads, NoServerIsNoAnswer) {
  std::uint16_t closed;
  std::string ca;
  {
    // This hub lives only long enough to lend its port and certificate file. Once the block ends
    // nothing listens there, so the connection fails before any HTTP answer.
    testing::TestHub gone({std::string(models::hub::host_name())});
    closed = gone.port();
    ca = gone.ca_file().string();
  }
  models::hub::set_test_route(models::hub::TestRoute{ca, closed});
  auto done = file("/o/r/resolve/main/a.gguf", "a.gguf", 4);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "Tovrin could not reach Hugging Face. Check your internet connection, then try again.");
  // An attempt that reached no server still leaves an entry in the network log.
  ASSERT_EQ(log().size(), 1u);
  EXPECT_EQ(log()[0].purpose, "Model download (Hugging Face): did not finish");
}

TEST_F(Downloads, CancelWhileTransferring) {
  HubRoute slow = file_route(model_body, 100);
  // Pieces of 65,536 bytes make nineteen of the model body, and at 100 ms each that leaves well
  // over a second to try a second download and then cancel.
  slow.piece_bytes = 65'536;
  hub.route("/o/r/resolve/main/slow.gguf", slow);
  // The future from std::async waits in its destructor, so even if an assertion ends the test
  // early, the transfer finishes before the fixture it uses is destroyed.
  auto running = std::async(std::launch::async, [&] { return file("/o/r/resolve/main/slow.gguf", "slow.gguf", model_body.size()); });
  ASSERT_TRUE(sink.wait_for_event());
  // A second download under the same id is refused and the first goes on.
  auto second = file("/o/r/resolve/main/slow.gguf", "slow.gguf", model_body.size());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "download already in progress");
  EXPECT_TRUE(fs::exists(models_dir() / "slow.gguf.part"));
  // True here also shows that the refused second call did not take the first one's registration
  // away.
  EXPECT_TRUE(downloads.cancel("hf:slow.gguf"));
  auto done = running.get();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "cancelled");
  EXPECT_TRUE(folder().empty());
  for (const auto& e : sink.events()) EXPECT_FALSE(e.progress.done);
  // The refused second call never reached the network, so there is one entry, and its purpose says
  // stopped rather than did not finish.
  ASSERT_EQ(log().size(), 1u);
  EXPECT_EQ(log()[0].purpose, "Model download (Hugging Face): stopped");
  // At least what the page was shown had come; not all of it.
  EXPECT_GE(log()[0].bytes, sink.events().back().progress.downloaded);
  EXPECT_GT(log()[0].bytes, 0u);
  EXPECT_LT(log()[0].bytes, model_body.size());
  EXPECT_FALSE(downloads.cancel("hf:slow.gguf"));
  EXPECT_FALSE(downloads.cancel("never-started"));
}

TEST_F(Downloads, CancelBeforeTheFirstChunk) {
  // The first piece is held back for five seconds, longer than the four allowed below, so a cancel
  // noticed only when data arrives would fail the test.
  HubRoute stalled = file_route(model_body, 5000);
  hub.route("/o/r/resolve/main/stalled.gguf", stalled);
  auto started = std::chrono::steady_clock::now();
  auto running =
      std::async(std::launch::async, [&] { return file("/o/r/resolve/main/stalled.gguf", "stalled.gguf", model_body.size()); });
  while (hub.requests().empty()) std::this_thread::sleep_for(10ms);
  // The hub has seen the request by now, so the download is already registered and the cancel must
  // find it.
  EXPECT_TRUE(downloads.cancel("hf:stalled.gguf"));
  auto done = running.get();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "cancelled");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
  EXPECT_TRUE(folder().empty());
  EXPECT_TRUE(sink.events().empty());
  ASSERT_EQ(log().size(), 1u);
  EXPECT_EQ(log()[0].purpose, "Model download (Hugging Face): stopped");
}

TEST_F(Downloads, TooLittleFreeSpace) {
  // Need is the file plus a margin of about 1 GB: 2,497,281,120 bytes and the margin come to 3.5
  // GB, more than the 3.0 GB reported free.
  models::set_free_disk_reader([](const fs::path&) { return std::optional<std::uint64_t>(3'000'000'000); });
  // Calls the transfer step directly, without the registry. The temporary stop flag lives until
  // the end of this statement, which covers the whole call.
  auto done = models::run_download({"x", HubSession::url("/o/r/resolve/main/big.gguf"), "big.gguf", 2'497'281'120,
                                    models::NoDigest{}, models::FileRole::model},
                                   std::atomic<bool>(false), sink.fn());
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(),
            "This computer needs about 3.5 GB of free space for this download, and 3.0 GB is free. Free some space, "
            "then try again.");
  // The margin alone for an unknown size.
  models::set_free_disk_reader([](const fs::path&) { return std::optional<std::uint64_t>(999'999'999); });
  auto unknown = file("/o/r/resolve/main/big.gguf", "big.gguf", 0);
  ASSERT_FALSE(unknown);
  // One byte short of 1,000,000,000 is already refused, although both amounts print as 1.0.
  EXPECT_EQ(unknown.error(),
            "This computer needs about 1.0 GB of free space for this download, and 1.0 GB is free. Free some space, "
            "then try again.");
  // Space is checked before anything is sent, so a refusal leaves no request and no log entry.
  EXPECT_TRUE(hub.requests().empty());
  EXPECT_TRUE(log().empty());
  EXPECT_TRUE(folder().empty());

  // No reading: no check.
  models::set_free_disk_reader([](const fs::path&) { return std::optional<std::uint64_t>(); });
  hub.route("/o/r/resolve/main/small.gguf", file_route(projector_body));
  EXPECT_TRUE(file("/o/r/resolve/main/small.gguf", "small.gguf", projector_body.size()));
  // The real reading answers for this volume.
  models::set_free_disk_reader(nullptr);
  EXPECT_TRUE(models::free_disk_bytes(models_dir()).has_value());
}

TEST_F(Downloads, NamesTheModelsListWouldNotShow) {
  // The route would answer, so a name that slipped through would show up as a request, and a
  // refusal cannot be put down to the server.
  hub.route("/o/r/resolve/main/f.gguf", file_route(projector_body));
  struct Case {
    // The name with a zero byte inside is built with its length of 8; built from the literal alone
    // it would end after the "a" and test something else.
    std::string name, text;
  } cases[] = {
      {"sub/model.gguf", "Tovrin cannot save a file with that name."},
      {".hidden.gguf", "Tovrin cannot save a file with that name."},
      {"model.bin", "Tovrin cannot save a file with that name."},
      {"", "Tovrin cannot save a file with that name."},
      {std::string("a\0b.gguf", 8), "Tovrin cannot save a file with that name."},
      {"Model.GGUF",
       "Model.GGUF would not show in your models, because Tovrin lists only model files whose names end in .gguf in "
       "small letters. Tovrin did not download it."},
      {"mmproj-model-f16.gguf",
       "mmproj-model-f16.gguf is a vision add-on (a projector), not a model, so it would not show in your models. "
       "Tovrin did not download it."},
  };
  for (const auto& c : cases) {
    auto done = file("/o/r/resolve/main/f.gguf", c.name, projector_body.size());
    ASSERT_FALSE(done) << c.name;
    EXPECT_EQ(done.error(), c.text);
    // A refused name must not stay registered, or the next try under it would be told that a
    // download is already in progress.
    EXPECT_FALSE(downloads.cancel("hf:" + c.name)) << "still registered: " << c.name;
  }
  EXPECT_TRUE(hub.requests().empty());
  EXPECT_TRUE(log().empty());
  EXPECT_TRUE(folder().empty());
}

TEST_F(Downloads, RefusedBeforeRegistering) {
  auto elsewhere = models::download_file(downloads, {"https://example.com/o/r/resolve/main/a.gguf", "a.gguf", 4, {}},
                                         sink.fn());
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error(), "only " + std::string(models::hub::host_name()) + " downloads are supported");
  // This address begins with the whole base address yet names another host, so comparing the
  // beginning without the slash that ends the host would accept it.
  auto lookalike = models::download_file(
      downloads, {std::string(models::hub::base_address) + ".evil.test/a.gguf", "a.gguf", 4, {}}, sink.fn());
  ASSERT_FALSE(lookalike);

  // The file there is one byte long, just the size asked for below. A single hub file is refused
  // even so, whereas a catalog file of the right size counts as already downloaded.
  testing::write_file(models_dir() / "here.gguf", "x");
  auto present = file("/o/r/resolve/main/here.gguf", "here.gguf", 1);
  ASSERT_FALSE(present);
  EXPECT_EQ(present.error(), "here.gguf is already in your models.");

  // Joining a folder with an absolute path gives the absolute path alone, so such a name has to be
  // refused before it is joined to the models folder.
  auto outside = file("/o/r/resolve/main/passwd.gguf", "/etc/passwd", 1);
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error(), "Tovrin cannot save a file with that name.");

  auto catalog_name = file("/o/r/resolve/main/q.gguf", "qwen3-8b-q4_k_m.GGUF", 1);
  ASSERT_FALSE(catalog_name);
  // The catalog check's own text is expected, although the name also breaks the rule that .gguf
  // must be in small letters.
  EXPECT_EQ(catalog_name.error(), catalog::refuse_catalog_name("qwen3-8b-q4_k_m.GGUF").error());

  auto unknown = models::download_model(downloads, "no-such-model", sink.fn());
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "unknown model id: no-such-model");
  EXPECT_TRUE(hub.requests().empty());
}

TEST_F(Downloads, UncheckedFilesAreListedUntilCheckedAgain) {
  hub.route("/o/r/resolve/main/u.gguf", file_route(projector_body));
  // No digest, one that is too short and one with a capital letter are treated alike: the file is
  // kept and listed as unchecked, not refused as a mismatch.
  for (std::optional<std::string> sha : {std::optional<std::string>{}, std::optional<std::string>{"ABC"},
                                         std::optional<std::string>{std::string(projector_sha).replace(0, 1, "A")}}) {
    // The name must be free again, as a hub file already present is refused. In the first round
    // there is nothing to remove, and remove() then just returns false.
    fs::remove(models_dir() / "u.gguf");
    auto done = file("/o/r/resolve/main/u.gguf", "u.gguf", projector_body.size(), sha);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(models::models_unchecked(), std::set<std::string>{"u.gguf"});
  }
  EXPECT_EQ(testing::read_file(home.app_data() / "models-unchecked.json"), "[\n  \"u.gguf\"\n]\n");
  fs::remove(models_dir() / "u.gguf");
  ASSERT_TRUE(file("/o/r/resolve/main/u.gguf", "u.gguf", projector_body.size(), projector_sha));
  EXPECT_TRUE(models::models_unchecked().empty());
  // A matching digest takes the name off the list. The file itself stays and holds an empty array.
  EXPECT_EQ(testing::read_file(home.app_data() / "models-unchecked.json"), "[]\n");
}

// The real catalog: a file already there with the catalog's size (a sparse
// file) needs nothing; one of another size is left alone.
TEST_F(Downloads, CatalogFilesAlreadyPresent) {
  const catalog::CatalogModel* gemma = models::built_in_entry("gemma-3-4b-it");
  ASSERT_NE(gemma, nullptr);
  fs::create_directories(models_dir());
  testing::write_file(models_dir() / std::string(gemma->file), "");
  fs::resize_file(models_dir() / std::string(gemma->file), gemma->size_bytes);
  testing::write_file(models_dir() / std::string(*gemma->mmproj_file), "");
  fs::resize_file(models_dir() / std::string(*gemma->mmproj_file), gemma->mmproj_size);
  // The sizes alone decide here: both files hold nothing but zero bytes, and the call succeeds
  // without reading them against the catalog's digests.
  ASSERT_TRUE(models::download_model(downloads, "gemma-3-4b-it", sink.fn()));

  const catalog::CatalogModel* small = models::built_in_entry("llama-3.2-1b");
  testing::write_file(models_dir() / std::string(small->file), "not the model");
  auto different = models::download_model(downloads, "llama-3.2-1b", sink.fn());
  ASSERT_FALSE(different);
  EXPECT_EQ(different.error(),
            "A different file with this model's name is already in your models. Delete that file in Workshop > "
            "Models. Then download the model again.");
  EXPECT_EQ(testing::read_file(models_dir() / std::string(small->file)), "not the model");
  EXPECT_TRUE(hub.requests().empty());
  EXPECT_TRUE(sink.events().empty());
  EXPECT_TRUE(log().empty());
}

// The commands as the page calls them, with progress reaching the page as
// "download-progress" events.
TEST_F(Downloads, Commands) {
  platform::NullShell shell;
  dispatch::Table table;
  dispatch::WorkerPool pool;
  models::add_hub_commands(table, downloads, shell);
  hub.route("/o/r/resolve/main/c.gguf", file_route(projector_body));
  // Turns the callback answer into a plain return value. The callback refers to the local promise,
  // so the call must wait for the answer before returning, and a command may answer just once,
  // since a second set_value would throw.
  auto call = [&](const std::string& name, Json args) {
    std::promise<std::pair<bool, Json>> answer;
    dispatch::dispatch(table, pool, {name, std::move(args), [&](bool ok, const Json& v) { answer.set_value({ok, v}); }});
    return answer.get_future().get();
  };
  auto done = call("download_file", {{"url", HubSession::url("/o/r/resolve/main/c.gguf")},
                                     {"file", "c.gguf"},
                                     {"sizeBytes", projector_body.size()},
                                     {"sha256", projector_sha}});
  EXPECT_TRUE(done.first) << done.second;
  EXPECT_EQ(done.second, Json(nullptr));
  auto events = shell.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "download-progress");
  EXPECT_EQ(events.back().payload.dump(), R"({"id":"hf:c.gguf","downloaded":300000,"total":300000,"done":true})");

  auto unknown = call("download_model", {{"modelId", "nope"}});
  EXPECT_FALSE(unknown.first);
  EXPECT_EQ(unknown.second, Json("unknown model id: nope"));
  auto cancel = call("cancel_download", {{"modelId", "hf:c.gguf"}});
  EXPECT_TRUE(cancel.first);
  // Cancelling a download that is already over is a successful command with the answer false, not
  // an error.
  EXPECT_EQ(cancel.second, Json(false));
}

}  // namespace
}  // namespace tovrin
