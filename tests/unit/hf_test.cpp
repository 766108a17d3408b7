// Hub search and file lists against the HTTPS test hub: the rows and their
// order, the addresses asked for (encoded), the failure texts and the
// network log entries each request leaves.
#include "models/hf.h"

#include <gtest/gtest.h>

#include "netlog/netlog.h"
#include "support/hub_session.h"

namespace tovrin {
namespace {

using models::HfFile;
using models::HfModel;
using testing::HubRoute;
using testing::HubSession;

// The log entries written since the mark, as (purpose, bytes) with the
// address.
struct LogMark {
  // The mark is the length of the log at construction, so where a LogMark is declared decides
  // which requests it covers. The log must not shrink afterwards, or since() would start past its
  // end.
  std::size_t start = netlog::snapshot().size();
  std::vector<netlog::NetEvent> since() const {
    // One snapshot is kept in a local because both iterators have to come from the same vector.
    auto all = netlog::snapshot();
    return {all.begin() + static_cast<std::ptrdiff_t>(start), all.end()};
  }
};

// The body is sent as given and need not be JSON: one test answers "busy" with status 503, others
// send broken or oversized text.
HubRoute json(const std::string& body, int status = 200) {
  HubRoute r;
  r.status = status;
  r.body = body;
  return r;
}

// The order of the members counts. The session comes first, hub refers into it, and mark is taken
// last, so entries logged while the session starts are not counted. Each test gets a fresh fixture
// and so starts with no requests of its own.
class HubSearch : public ::testing::Test {
 protected:
  HubSession session;
  testing::TestHub& hub = session.hub();
  LogMark mark;

  // Path and query of each request in the order the hub received them, so a comparison with a list
  // checks the order and the number of requests too.
  std::vector<std::string> targets() {
    std::vector<std::string> out;
    for (const auto& r : hub.requests()) out.push_back(r.target);
    return out;
  }
};

// The end shared by each search address; the tests put only the encoded query in front of it.
const std::string search_tail = "&filter=gguf&sort=downloads&direction=-1&limit=20";

TEST_F(HubSearch, BlankQueryAsksNothing) {
  // The last query holds an ideographic space and a no-break space, so blank means more than ASCII
  // blanks. The result is a success with no rows, not an error.
  for (std::string q : {"", "   ", "\t\n", "\u3000 \u00a0"}) {
    auto rows = models::hf_search(q);
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_TRUE(rows->empty());
  }
  EXPECT_TRUE(hub.requests().empty());
  EXPECT_TRUE(mark.since().empty());
}

TEST_F(HubSearch, ExactRepositoryComesFirstAndOnlyOnce) {
  hub.route("/api/models/owner/model-GGUF", json(R"({"id":"owner/model-GGUF","downloads":7,"likes":2})"));
  hub.route("/api/models", json(R"([{"id":"big/one","downloads":900,"likes":40},
                                     {"id":"owner/model-GGUF","downloads":7,"likes":2},
                                     {"id":"small/two"}])"));
  // The blanks around the name are trimmed before it is used: neither address below contains them.
  auto rows = models::hf_search("  owner/model-GGUF ");
  ASSERT_TRUE(rows) << rows.error();
  // The exact row moves to the front and its second copy, from the search answer, is dropped. The
  // others keep the hub's order, and small/two, which has no counts, gets zeros.
  std::vector<HfModel> want{{"owner/model-GGUF", 7, 2}, {"big/one", 900, 40}, {"small/two", 0, 0}};
  EXPECT_EQ(*rows, want);
  // The one-repository lookup is sent before the search. The slash stays unencoded in both
  // addresses.
  EXPECT_EQ(targets(), (std::vector<std::string>{"/api/models/owner/model-GGUF",
                                                 "/api/models?search=owner/model-GGUF" + search_tail}));
  auto log = mark.since();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].url, HubSession::url("/api/models/owner/model-GGUF"));
  EXPECT_EQ(log[0].purpose, "Hugging Face model lookup");
  // The logged size is the length of the body alone, without headers.
  EXPECT_EQ(log[0].bytes, std::string(R"({"id":"owner/model-GGUF","downloads":7,"likes":2})").size());
  EXPECT_EQ(log[1].purpose, "Hugging Face model lookup");
  EXPECT_EQ(models::to_json((*rows)[0]).dump(), R"({"repo_id":"owner/model-GGUF","downloads":7,"likes":2})");
}

TEST_F(HubSearch, QueriesWithoutOneSlashOrWithASpaceAreOnlySearched) {
  hub.route("/api/models", json("[]"));
  // The exact lookup needs exactly one slash and no space. "a/b c" fails on the space, "a/b/c" has
  // two slashes and the other two have none, so each leaves a single search request. The "é" is
  // encoded as its two UTF-8 bytes, %C3%A9.
  struct Case {
    std::string query, encoded;
  } cases[] = {{"qwen 8b gguf", "qwen%208b%20gguf"}, {"a/b c", "a/b%20c"}, {"a/b/c", "a/b/c"}, {"café", "caf%C3%A9"}};
  for (const auto& c : cases) {
    // Without this the list would still hold the requests of the earlier rounds.
    hub.clear_requests();
    ASSERT_TRUE(models::hf_search(c.query)) << c.query;
    EXPECT_EQ(targets(), std::vector<std::string>{"/api/models?search=" + c.encoded + search_tail}) << c.query;
  }
}

// A query can never ask for another address of the hub: its parts are
// encoded into the one-repository address, and dot parts skip the lookup.
TEST_F(HubSearch, QueryCannotReachOtherAddresses) {
  hub.route("/api/models", json("[]"));
  // Sent raw, "?" would start a query and "#" a fragment, and the lookup would ask for a/b
  // instead. Encoded as %3F and %23 they stay part of the model name. The lookup has no route
  // here, yet the search still succeeds.
  ASSERT_TRUE(models::hf_search("a/b?x=1#y"));
  EXPECT_EQ(targets(), (std::vector<std::string>{"/api/models/a/b%3Fx%3D1%23y",
                                                 "/api/models?search=a/b%3Fx%3D1%23y" + search_tail}));
  hub.clear_requests();
  // In a path, /api/models/../whoami resolves to /api/whoami. As a query value the same text is
  // harmless to the address, so only the search is sent.
  ASSERT_TRUE(models::hf_search("../whoami"));
  EXPECT_EQ(targets(), (std::vector<std::string>{"/api/models?search=../whoami" + search_tail}));
}

TEST_F(HubSearch, MissingExactModelIsIgnored) {
  // Only the first and last entries have a usable text id. The bare 7, the numeric id and the
  // entry without an id are skipped without failing the rest. Neither -3 nor 1.5 is a count, so
  // both become 0.
  hub.route("/api/models", json(R"([{"id":"x/y","downloads":-3,"likes":1.5}, 7, {"id":3}, {"name":"z"},
                                     {"id":"x/\u202eevil\u0007"}])"));
  auto rows = models::hf_search("nobody/nothing");
  ASSERT_TRUE(rows) << rows.error();
  // The direction override U+202E and the bell U+0007 are taken out of the id, which leaves
  // "x/evil".
  EXPECT_EQ(*rows, (std::vector<HfModel>{{"x/y", 0, 0}, {"x/evil", 0, 0}}));
  auto log = mark.since();
  ASSERT_EQ(log.size(), 2u);
  // No route was set for the lookup, and its failure is logged with a purpose of its own and 0
  // bytes. The search that follows is logged as usual.
  EXPECT_EQ(log[0].purpose, "Hugging Face model lookup: no such model");
  EXPECT_EQ(log[0].bytes, 0u);
  EXPECT_EQ(log[1].purpose, "Hugging Face model lookup");
}

TEST_F(HubSearch, FailedSearchDropsTheExactRow) {
  hub.route("/api/models/owner/model", json(R"({"id":"owner/model"})"));
  // The lookup has already found its row when the search fails. The caller gets the error instead
  // of a list of one, so a partial answer cannot pass for a full one.
  hub.route("/api/models", json("busy", 503));
  auto rows = models::hf_search("owner/model");
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error(), "Hugging Face could not answer. Try again later.");
  auto log = mark.since();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].purpose, "Hugging Face model lookup: did not finish");
}

TEST_F(HubSearch, AtMostTheExactRowAndTwentyMore) {
  std::string many = "[";
  // The hub sends 25 rows, o/m0 to o/m24, whatever limit the address names, so the cut has to
  // happen on the client's side.
  for (int i = 0; i < 25; ++i) many += (i ? "," : "") + std::string(R"({"id":"o/m)") + std::to_string(i) + "\"}";
  hub.route("/api/models", json(many + "]"));
  hub.route("/api/models/o/exact", json(R"({"id":"o/exact"})"));
  auto rows = models::hf_search("o/exact");
  ASSERT_TRUE(rows);
  // The exact row and o/m0 to o/m19 make 21.
  ASSERT_EQ(rows->size(), 21u);
  EXPECT_EQ(rows->front().repo_id, "o/exact");
  auto plain = models::hf_search("o");
  ASSERT_TRUE(plain);
  // "o" has no slash, so there is no exact row, yet 21 rows come back, ending at o/m20. The limit
  // is on the whole list and not on the searched part.
  EXPECT_EQ(plain->size(), 21u);
  EXPECT_EQ(plain->back().repo_id, "o/m20");
}

TEST_F(HubSearch, ObjectInsteadOfArrayGivesNoRows) {
  // An answer of the wrong shape counts as nothing found. The file list treats the same shape as
  // an error, see NothingUsable.
  hub.route("/api/models", json(R"({"id":"x/y"})"));
  auto rows = models::hf_search("x");
  ASSERT_TRUE(rows);
  EXPECT_TRUE(rows->empty());
}

class HubFiles : public HubSearch {};

// For files kept in Git LFS the outer size, 134, is that of the small pointer; the real size is
// inside "lfs". The projector file has no "lfs", so its own size counts. The entries are out of
// order on purpose, and 8000000000 does not fit in 32 bits.
const std::string gguf_listing = R"([
  {"type":"file","path":"model-Q8_0.gguf","size":134,"lfs":{"oid":")" + std::string(64, 'b') + R"(","size":8000000000}},
  {"type":"file","path":"README.md","size":10},
  {"type":"directory","path":"extra"},
  {"type":"file","path":"model-Q4_K_M.gguf","size":134,"lfs":{"oid":")" + std::string(64, 'a') + R"(","size":4000000000}},
  {"type":"file","path":"mmproj-model-f16.GGUF","size":600000000}
])";

TEST_F(HubFiles, ListsGgufFilesSmallestFirst) {
  hub.route("/api/models/Owner/Repo/tree/main", json(gguf_listing));
  // Blanks and outer slashes are trimmed, while the case of Owner/Repo is kept.
  auto rows = models::hf_list_gguf(" /Owner/Repo/ ");
  ASSERT_TRUE(rows) << rows.error();
  std::string base = HubSession::url("/Owner/Repo/resolve/main/");
  // README.md and the directory are gone. The extension matches in either case, and the file name
  // keeps its own spelling. Sizes run 600 million, 4 billion, 8 billion, and the digest is present
  // only where the entry had an oid.
  std::vector<HfFile> want{
      {"mmproj-model-f16.GGUF", 600'000'000, base + "mmproj-model-f16.GGUF", false, std::nullopt},
      {"model-Q4_K_M.gguf", 4'000'000'000, base + "model-Q4_K_M.gguf", false, std::string(64, 'a')},
      {"model-Q8_0.gguf", 8'000'000'000, base + "model-Q8_0.gguf", false, std::string(64, 'b')},
  };
  EXPECT_EQ(*rows, want);
  EXPECT_EQ(models::to_json((*rows)[0]).dump(),
            R"({"file":"mmproj-model-f16.GGUF","size_bytes":600000000,"url":")" + base +
                R"(mmproj-model-f16.GGUF","sharded":false,"sha256":null})");
  auto log = mark.since();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].url, HubSession::url("/api/models/Owner/Repo/tree/main"));
}

TEST_F(HubFiles, RowDetails) {
  // Rows sort by the size that is used: short 3, sub dir 4, the 00001-of-00003 part 5, up 6, odd
  // 7, upper 9. The indexes below rest on these numbers, so changing a size moves the rows.
  hub.route("/api/models/o/r/tree/main", json(R"([
    {"path":"model-00001-of-00003.gguf","size":5},
    {"path":"upper.gguf","lfs":{"oid":")" + std::string(64, 'A') + R"(","size":-1},"size":9},
    {"path":"short.gguf","lfs":{"oid":"abc","size":3}},
    {"path":"sub dir/a b#1.gguf","size":4},
    {"path":"../up.gguf","size":6},
    {"path":"odd\u001b[2J\u202e.gguf","size":7}
  ])"));
  auto rows = models::hf_list_gguf("o/r");
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 6u);
  // A name is shown without its control and direction characters; its
  // address keeps the hub's own path.
  EXPECT_EQ((*rows)[4].file, "odd[2J.gguf");
  EXPECT_EQ((*rows)[4].url, HubSession::url("/o/r/resolve/main/odd%1B%5B2J%E2%80%AE.gguf"));
  // With the odd name removed, upper.gguf moves from index 5 to index 4.
  rows->erase(rows->begin() + 4);
  EXPECT_EQ((*rows)[0].file, "short.gguf");
  EXPECT_EQ((*rows)[0].size_bytes, 3u);
  // "abc" is no full digest and is dropped, while the size beside it is still used.
  EXPECT_EQ((*rows)[0].sha256, std::nullopt);
  EXPECT_EQ((*rows)[1].file, "sub dir/a b#1.gguf");
  EXPECT_EQ((*rows)[1].url, HubSession::url("/o/r/resolve/main/sub%20dir/a%20b%231.gguf"));
  EXPECT_TRUE((*rows)[2].sharded);
  // The dots of a ".." part are encoded, so the path cannot climb out of the repository's address.
  // Dots inside a name, as in up.gguf, stay as they are.
  EXPECT_EQ((*rows)[3].url, HubSession::url("/o/r/resolve/main/%2E%2E/up.gguf"));
  EXPECT_EQ((*rows)[4].file, "upper.gguf");
  EXPECT_EQ((*rows)[4].size_bytes, 9u);  // the lfs size is no count, the entry's own size is
  // The oid has 64 characters but in upper case, and only lower-case digests are accepted.
  EXPECT_EQ((*rows)[4].sha256, std::nullopt);
}

TEST_F(HubFiles, RefusesNamesThatAreNotOwnerSlashModel) {
  // "//owner//" is only "owner" once its outer slashes are trimmed, and dot parts are refused on
  // either side of the slash. The names are checked before anything is sent, so the hub sees no
  // request.
  for (std::string id : {"", "  ", "owner", "owner/", "//owner//", "a/b/c", "../x", "a/.."}) {
    auto rows = models::hf_list_gguf(id);
    ASSERT_FALSE(rows) << id;
    EXPECT_EQ(rows.error(), "Use a model name like owner/model.") << id;
  }
  EXPECT_TRUE(hub.requests().empty());
}

TEST_F(HubFiles, NothingUsable) {
  // A list without any GGUF file and an object in place of a list end in the same error, so a
  // successful result here has at least one row.
  hub.route("/api/models/o/none/tree/main", json(R"([{"path":"README.md"},{"path":"w.safetensors"}])"));
  hub.route("/api/models/o/object/tree/main", json(R"({"path":"a.gguf"})"));
  for (std::string id : {"o/none", "o/object"}) {
    auto rows = models::hf_list_gguf(id);
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error(), "Tovrin found no model files it can use there.");
  }
}

class HubGet : public HubSearch {};

TEST_F(HubGet, StatusTextsAndLog) {
  hub.route("/x/404", json("{}", 404));
  hub.route("/x/503", json("{}", 503));
  hub.route("/x/400", json("{}", 400));
  struct Case {
    std::string path, text, purpose;
  } cases[] = {
      {"/x/404", "Hugging Face has no model with that name.", "Hugging Face model lookup: no such model"},
      {"/x/503", "Hugging Face could not answer. Try again later.", "Hugging Face model lookup: did not finish"},
      {"/x/400", "Hugging Face could not answer. Try again later.", "Hugging Face model lookup: did not finish"},
  };
  for (const auto& c : cases) {
    // A mark for each round; the fixture's own mark would also count the entries of the rounds
    // before.
    LogMark here;
    auto doc = models::hf_get(HubSession::url(c.path));
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error(), c.text);
    auto log = here.since();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].purpose, c.purpose);
    // The hub did send "{}", but the body of a failed answer is not counted.
    EXPECT_EQ(log[0].bytes, 0u);
  }
}

TEST_F(HubGet, BodiesThatAreNotJsonOrTooLong) {
  hub.route("/x/bad", json("[1,\n  2,]"));
  auto bad = models::hf_get(HubSession::url("/x/bad"));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().ends_with("expected '[', '{', or a literal at line 2 column 5")) << bad.error();
  EXPECT_EQ(mark.since().size(), 1u);  // the body was read, so it is logged

  // Too deep, or a number past a double's range: that lookup fails, with the place.
  hub.route("/x/deep", json(std::string(20'000, '[') + std::string(20'000, ']')));
  hub.route("/x/huge", json(R"([{"id":"a/b","downloads":1e400}])"));
  auto deep = models::hf_get(HubSession::url("/x/deep"));
  ASSERT_FALSE(deep);
  // Opening brackets 1 to 256 are accepted; the one in column 257 would start level 257.
  EXPECT_EQ(deep.error(), "nested deeper than 256 levels at line 1 column 257");
  auto huge = models::hf_get(HubSession::url("/x/huge"));
  ASSERT_FALSE(huge);
  // The number starts in column 26, and column 30 is its last digit.
  EXPECT_EQ(huge.error(), "number overflow parsing '1e400' at line 1 column 30");

  // A chunked answer announces no length, so the limit has to hold while the body is being read as
  // well as when a length is given up front.
  for (bool chunked : {false, true}) {
    // Two brackets around 10485760 spaces make 10485762 bytes, two over the limit. The text is
    // valid JSON, so only its length can be the reason for the refusal.
    HubRoute big = json("[" + std::string(10'485'760, ' ') + "]");
    big.chunked = chunked;
    hub.route("/x/big", big);
    LogMark here;
    auto got = models::hf_get(HubSession::url("/x/big"));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "the answer is longer than 10485760 bytes");
    // Unlike a body that was read and failed to parse, one over the limit leaves no log entry.
    EXPECT_TRUE(here.since().empty());
  }
}

TEST_F(HubGet, RedirectsStayOnHttps) {
  // The lambda is called on the spot, since json() has no way to set redirect_to.
  hub.route("/x/moved", [] {
    HubRoute r;
    r.redirect_to = HubSession::url("/x/here");
    return r;
  }());
  hub.route("/x/here", json(R"({"ok":true})"));
  auto followed = models::hf_get(HubSession::url("/x/moved"));
  ASSERT_TRUE(followed) << followed.error();
  EXPECT_EQ((*followed)["ok"], true);

  hub.route("/x/plain", [&] {
    HubRoute r;
    r.redirect_to = "http://127.0.0.1:" + std::to_string(hub.plain_port()) + "/x/here";
    return r;
  }());
  // Taken after the redirect that was followed, so only the refused one is counted.
  LogMark here;
  auto refused = models::hf_get(HubSession::url("/x/plain"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), models::hf_insecure_redirect_text);
  // Nothing arrived on the plain port: the redirect is refused before its target is asked, not
  // after.
  EXPECT_TRUE(hub.plain_requests().empty());
  ASSERT_EQ(here.since().size(), 1u);
  EXPECT_EQ(here.since()[0].purpose, "Hugging Face model lookup: did not finish");
}

TEST_F(HubGet, SendsNoHeaderOfItsOwn) {
  hub.route("/x/ok", json("{}"));
  ASSERT_TRUE(models::hf_get(HubSession::url("/x/ok")));
  auto requests = hub.requests();
  ASSERT_EQ(requests.size(), 1u);
  // A set, because only the names matter. A name outside the list below, such as User-Agent or
  // Authorization, fails the test.
  std::set<std::string> names;
  for (const auto& [name, value] : requests[0].headers) names.insert(name);
  // The client's own defaults only (httplib adds the peer's address).
  for (const auto& name : names)
    EXPECT_TRUE(name == "Host" || name == "Accept" || name == "REMOTE_ADDR" || name == "REMOTE_PORT" ||
                name == "LOCAL_ADDR" || name == "LOCAL_PORT")
        << name;
}

TEST(HubReach, UntrustedCertificateOrNoServerIsNoAnswer) {
  LogMark mark;
  {
    // A hub whose authority the client was not told to trust.
    testing::TestHub stranger({std::string(models::hub::host_name())});
    // This hub only lends its certificate authority. Both hubs use the same host name, so the name
    // matches and the authority is what the client rejects. The handshake then fails before a
    // request is sent, and the stranger records none.
    testing::TestHub other({std::string(models::hub::host_name())});
    models::hub::set_test_route(models::hub::TestRoute{other.ca_file().string(), stranger.port()});
    stranger.route("/x", json("{}"));
    auto got = models::hf_get(HubSession::url("/x"));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "Tovrin could not reach Hugging Face. Check your internet connection, then try again.");
    EXPECT_TRUE(stranger.requests().empty());
  }
  std::uint16_t closed;
  std::string ca;
  {
    // The session is made only to obtain a real port and authority file. Both values are copied
    // out, and the hub is gone at the end of the block, so the port has no server when it is
    // asked.
    HubSession gone;
    closed = gone.hub().port();
    ca = gone.hub().ca_file().string();
  }
  models::hub::set_test_route(models::hub::TestRoute{ca, closed});
  auto got = models::hf_get(HubSession::url("/x"));
  // The route is global state. It is cleared before the assertions because a failing ASSERT leaves
  // the test at once, and later tests would then inherit a dead route.
  models::hub::set_test_route(std::nullopt);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Tovrin could not reach Hugging Face. Check your internet connection, then try again.");
  auto log = mark.since();
  // One entry for each of the two attempts; an attempt that never reached a server is logged too.
  ASSERT_EQ(log.size(), 2u);
  for (const auto& e : log) EXPECT_EQ(e.purpose, "Hugging Face model lookup: did not finish");
}

TEST(HubText, EncodingAndDigests) {
  // Letters, digits, "-", ".", "_" and "/" pass through. A space becomes %20 and not "+", and a
  // real plus sign becomes %2B, so the two cannot be confused.
  EXPECT_EQ(models::encode_query("A-z.0_/ é?&=%+"), "A-z.0_/%20%C3%A9%3F%26%3D%25%2B");
  EXPECT_EQ(models::repo_address_part("a b/c?d"), "a%20b/c%3Fd");
  // A part made of a single dot gives no address at all, which is how a search comes to skip its
  // lookup.
  EXPECT_EQ(models::repo_address_part("./x"), std::nullopt);
  // A digest has exactly 64 characters from 0-9 and a-f: 63 are too few, and "g" lies just past
  // the range.
  EXPECT_TRUE(models::is_lower_hex_digest(std::string(64, 'f')));
  EXPECT_FALSE(models::is_lower_hex_digest(std::string(63, 'f')));
  EXPECT_FALSE(models::is_lower_hex_digest(std::string(64, 'g')));
}

}  // namespace
}  // namespace tovrin
