// The chat turn's readers of the message list and newest text, the fixed
// replies made without the AI, and the system text with its instructions.
#include <gtest/gtest.h>

#include "chat/helpers.h"
#include "chat/prompt.h"
#include "chat/tool_loop.h"
#include "platform/shell_test_hooks.h"
#include "support/chat_messages.h"

namespace tovrin::chat {
namespace {

using testing::msg;
// The tests call the chat helpers directly with hand-built message lists and compare whole strings
// or JSON, so wording, spacing and key order are all fixed here. Small builders make the text and
// picture parts that go into a message's content. Most tests run a table of cases through one
// function, while the system prompt tests chain several, feeding the output of one into the next.
// Nothing starts an engine: where a helper needs a shell or a proposer, the test passes a null
// shell and a lambda.
Json parts(std::initializer_list<Json> list) { return Json(list); }
Json text_part(const std::string& t) { return Json{{"type", "text"}, {"text", t}}; }
Json picture_part() { return Json{{"type", "image_url"}, {"image_url", Json{{"url", "data:image/png;base64,AA"}}}}; }

// A UTF-8 continuation byte has the form 10xxxxxx, so masking with 0xC0 gives 0x80 and the byte is
// skipped. The two bytes C3 A9 therefore count as one.
std::size_t code_points(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// The lengths are in code points, not bytes, so a curly quote or dash counts once. An edit that
// changes the length of one of these texts must change its number here too.
TEST(FixedTexts, HaveTheirLengths) {
  EXPECT_EQ(code_points(folder_notice), 644u);
  EXPECT_EQ(code_points(staff_list_heading), 32u);
  EXPECT_EQ(code_points(attachment_instructions_text), 692u);
  EXPECT_EQ(code_points(picture_instructions_text), 505u);
  EXPECT_EQ(code_points(safety_text), 328u);
}

// All three readers run over each list, so a case also shows what the other two make of the same
// input. A bare object instead of an array gives empty text and two false answers. A newest user
// message whose content is a number gives empty text and does not fall back to the earlier "a".
// Text parts are joined with one space, and the file marker counts in a user message but not in an
// assistant one.
TEST(MessageReaders, NewestTextFilesAndPictures) {
  const std::string file = "Look\n\n[Attached file: a.txt]\nhello";
  struct Case {
    const char* name;
    Json messages;
    std::string newest;
    bool file;
    bool picture;
  } cases[] = {
      {"not an array", Json{{"role", "user"}, {"content", file}}, "", false, false},
      {"string content", Json::array({msg("user", "first"), msg("assistant", "x"), msg("user", file)}), file, true,
       false},
      {"parts joined, pictures add nothing",
       Json::array({msg("user", parts({text_part("What is"), picture_part(), text_part("this?")}))}), "What is this?",
       false, true},
      {"last user message of another kind", Json::array({msg("user", "a"), msg("user", 5)}), "", false, false},
      {"only assistant carries the marker", Json::array({msg("assistant", file), msg("user", "b")}), "b", false, false},
      {"marker in a part", Json::array({msg("user", parts({text_part(file)}))}), file, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(newest_user_text(c.messages), c.newest);
    EXPECT_EQ(has_attached_file(c.messages), c.file);
    EXPECT_EQ(has_picture_part(c.messages), c.picture);
  }
}

// The question must address Tovrin, by name or as "you", contain a phrase about failing to read,
// and name a kind of file. Each false row lacks one of the three. The second row spells the
// apostrophe as the curly U+2019, and the third shows that letter case does not matter.
TEST(AsksAboutUnreadable, NeedsAddresseePhraseAndKindOfFile) {
  struct Case {
    std::string text;
    bool asks;
  } cases[] = {
      {"Why can't you read my files?", true},
      {"Why can\xE2\x80\x99t you read my files?", true},
      {"Tovrin, the PDF is UNREADABLE", true},
      {"Why can't you read my mind?", false},          // no kind of file
      {"My printer can't read files", false},          // not addressed to Tovrin
      {"Could you open my document?", false},          // no phrase
      {"you couldn't read the documents", true},
      {"youth can't read files", false},               // "you" only as a word
  };
  for (const auto& c : cases) EXPECT_EQ(asks_about_unreadable(c.text), c.asks) << c.text;
}

TEST(AlmostEmptyPdf, NamesOnlyTheFilesWithAlmostNoText) {
  // full.pdf has 25 characters of text and scan.pdf has three, so the reply may name the second
  // alone.
  const std::string enough(25, 'x');
  auto one = almost_empty_pdf_reply("Read these\n\n[Attached file: full.pdf]\n" + enough +
                                    "\n\n[Attached file: scan.pdf]\nabc");
  ASSERT_TRUE(one);
  EXPECT_EQ(*one,
            "Tovrin found almost no text in scan.pdf, so it did not ask the AI. It may be a scan or a photo of a page. "
            "Type the part you need, or attach a screenshot of the page if you have a model that can see pictures.");
  // The file name is reported without its " (truncated)" suffix and in its own letter case,
  // although the .PDF extension still has to be recognised. Nothing follows the header, so empty
  // text counts as almost none.
  auto truncated = almost_empty_pdf_reply("x\n\n[Attached file: Scan.PDF (truncated)]\n");
  ASSERT_TRUE(truncated);
  EXPECT_NE(truncated->find("almost no text in Scan.PDF, so"), std::string::npos);
  // The bodies are "1", nothing and ".", so all three files are named, with a comma and then
  // "and". More than one file also switches the rest of the reply to the plural.
  auto three = almost_empty_pdf_reply("\n\n[Attached file: a.pdf]\n1\n\n[Attached file: b.pdf]\n\n\n[Attached file: c.pdf]\n.");
  ASSERT_TRUE(three);
  EXPECT_EQ(*three,
            "Tovrin found almost no text in a.pdf, b.pdf and c.pdf, so it did not ask the AI. They may be scans or "
            "photos of pages. Type the part you need, or attach screenshots of the pages if you have a model that can "
            "see pictures.");
  // Letters beyond ASCII count; other files and a header without "]" do not.
  EXPECT_FALSE(almost_empty_pdf_reply("\n\n[Attached file: r.pdf]\n" + std::string(10, 'a') +
                                      "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"));
  // The text is empty here too, but the name does not end in .pdf, so there is no reply.
  EXPECT_FALSE(almost_empty_pdf_reply("\n\n[Attached file: notes.txt]\n"));
  EXPECT_FALSE(almost_empty_pdf_reply("\n\n[Attached file: broken.pdf\n"));
  EXPECT_FALSE(almost_empty_pdf_reply("no files"));
}

TEST(MemoryStep, CountsNonBlankLines) {
  EXPECT_EQ(count_lines(std::nullopt), 0u);
  // The middle line holds spaces alone and the final newline starts no further line, which leaves
  // "a" and the indented "b".
  EXPECT_EQ(count_lines(std::string("a\n  \n\tb\n")), 2u);
  // No lines read means no step at all, rather than a step saying zero.
  EXPECT_FALSE(memory_read_step(0));
  EXPECT_EQ(memory_read_step(1), "Read 1 line from memory");
  EXPECT_EQ(memory_read_step(4), "Read 4 lines from memory");
}

// The lambda stands in for whatever proposes a memory line, so each outcome can be chosen: a
// proposal that clashes with an old line, one with no clash, and an error.
TEST(RememberReply, ContradictionsLeaveNoIdOtherwiseTheProposalsId) {
  platform::NullShell shell;
  ChatContext ctx{std::nullopt, "run-4", std::nullopt, std::nullopt};
  // The proposal does carry the id p1, but its list of contradicted lines is not empty. The reply
  // then sends the user to the Memory page and leaves the id out.
  auto clash = remember_reply(shell, ctx, "x", [](const std::string&) -> Result<MemoryProposal> {
    return MemoryProposal{"p1", {"old line"}};
  });
  ASSERT_TRUE(clash);
  EXPECT_EQ(clash->reply, "Got it. Press Remember It in Household > Memory, and Tovrin will keep that.");
  EXPECT_FALSE(clash->remember_id);
  auto fresh = remember_reply(shell, ctx, "x", [](const std::string&) -> Result<MemoryProposal> {
    return MemoryProposal{"p2", {}};
  });
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->remember_id, "p2");
  EXPECT_EQ(chat_reply_json(*fresh)["source"], "app");
  // The proposer's error comes back unchanged as the error of the whole call, not as a reply.
  auto failed = remember_reply(shell, ctx, "x", [](const std::string&) -> Result<MemoryProposal> {
    return fail("memory is busy");
  });
  EXPECT_EQ(failed.error(), "memory is busy");
  // The three calls share one shell, so this is a running total over all of them.
  EXPECT_EQ(shell.events().size(), 2u);
}

TEST(SystemPrompt, PartsJoinWithBlankLines) {
  const std::vector<StaffMember> members = {{"builder", "Builder", "Builds staff."},
                                            {"chef", "Home Chef", "Keeps the recipes."},
                                            {"keeper", "Keeper", "Files receipts."}};
  // A repeated id is taken once and an unknown id is dropped without an error, so three ids give
  // one member.
  auto chef = pick_chosen_staff(members, {"chef", "chef", "nobody"});
  ASSERT_EQ(chef.size(), 1u);
  // The base text is trimmed before joining. Without that, its trailing newline would add to the
  // blank line between the parts.
  EXPECT_EQ(build_system_prompt("  Be kind.\n", std::nullopt, std::nullopt, std::nullopt, std::nullopt) + "\n\n" +
                staff_list_prompt(chef),
            "Be kind.\n\n" + std::string(folder_notice) + "\nThe household's staff members:\n- Home Chef: Keeps the recipes.");
  // The builder is a known member, yet choosing it alone gives the notice with no heading or list.
  EXPECT_EQ(staff_list_prompt(pick_chosen_staff(members, {"builder"})), std::string(folder_notice));
  // The result follows the order of the member list, not of the ids: keeper was asked for first,
  // but chef comes out first.
  auto order = pick_chosen_staff(members, {"keeper", "chef"});
  EXPECT_EQ(order[0].id, "chef");
  // Empty and absent parts are skipped together with their separators, so no blank lines pile up
  // at the start or in the middle.
  EXPECT_EQ(build_system_prompt("", std::string("House"), std::nullopt, std::string("Memory"), std::nullopt),
            "House\n\nMemory");
  EXPECT_EQ(build_system_prompt(" ", std::nullopt, std::nullopt, std::nullopt, std::nullopt), "");
  EXPECT_EQ(build_system_prompt("B", std::string("H"), std::string("A"), std::string("M"), std::string("C")),
            "B\n\nH\n\nA\n\nM\n\nC");
}

TEST(SystemPrompt, InstructionsGoIntoTheLeadingSystemMessage) {
  const std::string file = "q\n\n[Attached file: a.txt]\nx";
  struct Case {
    const char* name;
    Json messages;
    Json first;
  } cases[] = {
      {"new first message", Json::array({msg("user", file)}), msg("system", std::string(attachment_instructions_text))},
      {"after the text", Json::array({msg("system", "Base."), msg("user", file)}),
       msg("system", "Base.\n\n" + std::string(attachment_instructions_text))},
      {"blank content replaced", Json::array({msg("system", "  "), msg("user", file)}),
       msg("system", std::string(attachment_instructions_text))},
      {"content not text replaced", Json::array({msg("system", Json::array()), msg("user", file)}),
       msg("system", std::string(attachment_instructions_text))},
      {"file then picture",
       Json::array({msg("system", "Base."), msg("user", parts({text_part(file), picture_part()}))}),
       msg("system", "Base.\n\n" + std::string(attachment_instructions_text) + "\n\n" +
                         std::string(picture_instructions_text))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json out = attachment_instructions(c.messages);
    EXPECT_EQ(out[0], c.first);
    // The list grows by one message when there was no leading system message to extend, and
    // otherwise keeps its length.
    EXPECT_EQ(out.size(), c.messages.size() + (c.messages[0]["role"] == "system" ? 0 : 1));
  }
  // Without a file or picture the list must come back equal, with no empty system message put in
  // front.
  Json plain = Json::array({msg("user", "hi")});
  EXPECT_EQ(attachment_instructions(plain), plain);
  // The safety text follows the instructions once, and only once.
  Json safe = safety_prompt(safety_prompt(attachment_instructions(Json::array({msg("user", file)}))));
  // safety_prompt was applied twice above, so it has to notice that its text is already there. The
  // equality would break on a second copy.
  EXPECT_EQ(safe[0]["content"], std::string(attachment_instructions_text) + "\n\n" + std::string(safety_text));
}

TEST(OutsideText, FileBlocksAttachmentsAndPictures) {
  // One of the four tags is closed, so a block is recognised by its opening tag and needs no end
  // tag.
  EXPECT_EQ(file_blocks(R"(<file name="a.txt">x</file><file name="a.txt">y<file name="b">z<file name="c" whole="true">)"),
            (std::pair<std::size_t, std::size_t>{3, 2}));
  // Entries keep the order of the tags, with the mark turned into a bool. The third tag, marked
  // neither true nor false, gives no entry.
  EXPECT_EQ(whole_file_blocks(R"(<file name="a" whole="true"><file name="b" whole="false"><file name="a" whole="no">)"),
            (std::vector<std::pair<std::string, bool>>{{"a", true}, {"b", false}}));
  const Json user_only = Json::array({msg("user", "hi")});
  EXPECT_FALSE(carries_outside_text("Plain.", user_only));
  EXPECT_TRUE(carries_outside_text(R"(<file name="r.pdf">)", user_only));
  EXPECT_TRUE(carries_outside_text(R"(<file name="r.pdf" whole="false">)", user_only));
  // One space before the closing bracket is enough for the tag not to count, so the match is on
  // the exact form of the tag.
  EXPECT_FALSE(carries_outside_text(R"(<file name="r.pdf" >)", user_only));
  // A picture in the messages is enough by itself, even with an empty system text.
  EXPECT_TRUE(carries_outside_text("", Json::array({msg("user", parts({picture_part()}))})));
}

TEST(ToolList, FunctionsNamedServerAndToolWithAnObjectSchema) {
  // The second row has a string where a schema belongs, and its optional fields are unset.
  std::vector<ToolRow> rows = {{"files", "read", "Reads.", Json{{"type", "object"}, {"required", {"path"}}}, true, {}, {}},
                               {"web", "get", "", Json("bad"), {}, {}, {}}};
  Json list = model_tool_list(rows);
  // The server and tool names are joined with two underscores. The unusable schema becomes an
  // object with no properties, so each function still has an object schema. Comparing dumps also
  // fixes the key order.
  EXPECT_EQ(list.dump(),
            R"([{"type":"function","function":{"name":"files__read","description":"Reads.","parameters":{"type":"object","required":["path"]}}},)"
            R"({"type":"function","function":{"name":"web__get","description":"","parameters":{"type":"object","properties":{}}}}])");
  // This listing passes the schema on as it was given, "bad" included, and leaves unset fields out
  // instead of writing null.
  EXPECT_EQ(tool_rows_json(rows)[1].dump(), R"({"server":"web","name":"get","description":"","input_schema":"bad"})");
}

}  // namespace
}  // namespace tovrin::chat
