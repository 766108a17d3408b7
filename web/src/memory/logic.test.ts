import { describe, expect, it } from "vitest";
import { rememberSuggestion } from "../chat/logic";
import {
  announcement,
  descriptionLine,
  houseLines,
  isUnseen,
  keptNotice,
  keptWhere,
  lookedUpFiles,
  lookedUpLines,
  memoryFileRows,
  meterText,
  moveInFileName,
  moveInText,
  plainForm,
  replaceFor,
  seenAfterLoad,
  sourceSlug,
  tidyNotice,
  tidyStatusLine,
  trueSince,
  utcDay,
} from "./logic";

const file = (name: string, dir = "Memory") => ({ path: `${dir}/${name}`, name, is_dir: false });

describe("the plain form of a line", () => {
  it.each([
    ["- [2026-09-01] The bins go out.", "The bins go out."],
    ["  *   [2026-09-01]   Tea, no sugar.  ", "Tea, no sugar."],
    ["-[2026-09-01]Tight", "Tight"],
    ["[2026-9-1] not a stamp", "[2026-9-1] not a stamp"],
    ["- **Bold** stays", "**Bold** stays"],
    ["-  ", ""],
    ["**Bold** first", "**Bold** first"],
  ])("%j is %j", (line, plain) => expect(plainForm(line)).toBe(plain));
});

describe("where a proposal goes and since when it is true", () => {
  it.each<[string | null, string | null]>([
    ["2026-03-15", "True since March 15, 2026"],
    [" 2026-03 ", "True since March 2026"],
    ["2024-02-29", "True since February 29, 2024"],
    ["2026-02-30", null],
    ["2026-13", null],
    ["2026-00-10", null],
    ["March 2026", null],
    [null, null],
  ])("%j reads %j", (validOn, want) => expect(trueSince(validOn, "en-US")).toBe(want));

  it.each([
    [{ destination: "House" as const, valid_on: null }, "Will be added to Always in mind"],
    [{ destination: "Setup" as const, valid_on: "2026-02-30" }, "Will be looked up when needed"],
    [{ destination: { Folder: "Property" }, valid_on: "2026-03" }, "Will be kept in Property · True since March 2026"],
  ])("%j", (p, want) => expect(descriptionLine(p, "en-US")).toBe(want));

  it("sends replace true for a merge and the box's state for one line", () => {
    expect(replaceFor({ supersedes: ["a", "b"] }, false)).toBe(true);
    expect(replaceFor({ supersedes: ["a"] }, false)).toBe(false);
    expect(replaceFor({ supersedes: ["a"] }, true)).toBe(true);
  });
});

describe("the kept notices", () => {
  it.each([
    ["HOUSE.md", 0, "Kept in Always in mind."],
    ["Memory/memory.md", 1, "Kept in Looked up when needed, and moved the old line to your Memory log."],
    ["Memory/household.md", 3, "Kept in Looked up when needed, and moved 3 old lines to your Memory log."],
    ["Property/NOTES.md", 0, "Kept in Property."],
  ])("%s with %i logged", (wroteTo, logged, want) => expect(keptNotice(keptWhere(wroteTo), logged)).toBe(want));
});

describe("the waiting and seen counts", () => {
  it.each<[number | null, number, number]>([
    [null, 3, 3],
    [5, 2, 2],
    [2, 4, 2],
  ])("seen %j with %i waiting becomes %i", (seen, waiting, next) => expect(seenAfterLoad(seen, waiting)).toBe(next));

  it("counts something unseen only once a seen count exists and the waiting count grew", () => {
    expect(isUnseen(null, 4)).toBe(false);
    expect(isUnseen(2, 2)).toBe(false);
    expect(isUnseen(2, 4)).toBe(true);
  });

  it.each([
    [1, "1 new suggestion for your memory is waiting in Household."],
    [2, "2 new suggestions for your memory are waiting in Household."],
    [1200, "1,200 new suggestions for your memory are waiting in Household."],
  ])("announces %i", (n, want) => expect(announcement(n)).toBe(want));
});

describe("the kept lines", () => {
  it("lists HOUSE.md's lines without headings, blanks and empty plain forms", () => {
    expect(houseLines("# House\n\n- [2026-01-02] Sam is allergic to peanuts.\n  Plain line  \n- \n")).toEqual([
      "Sam is allergic to peanuts.",
      "Plain line",
    ]);
  });

  it.each([
    [
      "only the bullets when there are some, starters and placeholders left out",
      "# Memory\n\nThings you asked Tovrin to remember. Tovrin looks these up.\n- [2026-09-01] Bins on Tuesday.\nA loose sentence.\n* Tea, no sugar.\n- (nothing written yet)\n",
      ["Bins on Tuesday.", "Tea, no sugar."],
    ],
    [
      "every line of a file without bullets",
      "# Moved in\nWritten by Tovrin's first-run setup on 2026-01-01.\nI like short answers.\n**Never** phone after 9.\n(not described yet)\n",
      ["I like short answers.", "**Never** phone after 9."],
    ],
  ])("%s", (_name, text, want) => expect(lookedUpLines(text)).toEqual(want));

  it("reads memory.md first, then the other .md and .txt files by name, never LOG.md or deeper files", () => {
    const entries = [file("zeta.TXT"), file("LOG.md"), file("alpha.md"), file("notes.pdf"), file("memory.md"), file("deep.md", "Memory/old")];
    expect(lookedUpFiles(entries)).toEqual(["Memory/memory.md", "Memory/alpha.md", "Memory/zeta.TXT"]);
  });

  it("lists the memory files in their order, the log last and read only", () => {
    const rows = memoryFileRows([file("LOG.md"), file("moved-in.md"), file("household.md"), file("memory.md")]);
    expect(rows.map((r) => [r.rel, r.title, r.status, r.readOnly])).toEqual([
      ["HOUSE.md", "Always in mind", "HOUSE.md · read at the start of every chat", false],
      ["Memory/memory.md", "Looked up when needed", "memory.md · what Remember adds", false],
      ["Memory/household.md", "From setup", "household.md · looked up when needed", false],
      ["Memory/moved-in.md", "moved-in.md", "looked up when needed", false],
      ["Memory/LOG.md", "Memory log", "LOG.md · never read in chat", true],
    ]);
    expect(memoryFileRows([]).map((r) => r.rel)).toEqual(["HOUSE.md", "Memory/memory.md"]);
  });
});

describe("the meter", () => {
  it.each([
    [1180, 4000, "ok", "1,180 of 4,000 characters used.", null, 29.5, null, "1,180 of 4,000 characters used."],
    [3400, 4000, "near", "3,400 of 4,000 characters used.", "Nearly full", 85, null, "3,400 of 4,000 characters used. Nearly full"],
    [3399, 4000, "ok", "3,399 of 4,000 characters used.", null, 84.975, null, "3,399 of 4,000 characters used."],
    [
      5000,
      4000,
      "over",
      "5,000 of 4,000 characters used.",
      "Over by 1,000. Lines that do not fit are skipped.",
      100,
      80,
      "5,000 of 4,000 characters used. Over by 1,000. Lines that do not fit are skipped.",
    ],
  ])("%i of %i", (used, budget, level, text, extra, fill, mark, spoken) => {
    expect(meterText(used, budget)).toEqual({ level, text, extra, fill, mark, spoken });
  });
});

describe("the tidy", () => {
  it.each([
    [0, 0, "Tovrin found nothing to tidy."],
    [0, 2, "Could not check 2 groups. Try Tidy Up again."],
    [1, 0, "Found one thing to tidy. It is in the list. Nothing has changed yet."],
    [3, 1, "Found 3 things to tidy. They are in the list. Nothing has changed yet. Could not check 1 group. Try Tidy Up again."],
  ])("found %i, failed %i", (queued, failed, want) => expect(tidyNotice(queued, failed)).toBe(want));

  const at = Date.UTC(2026, 4, 3, 12);
  const state = (last_status: string, queued = 0, last_run_ms: number | null = at) => ({ every: "weekly", last_run_ms, last_status, queued });
  it.each([
    ["off", state("1 change to review", 1), "Tovrin will look only when you press Tidy Up."],
    ["weekly", state("waiting: the engine is off"), "Tovrin is waiting for the AI to be on."],
    ["nightly", state("waiting: another computer's AI is in use"), "Tovrin waits while you use another computer's AI, and Tidy Up still works."],
    ["weekly", state("waiting: the AI did not answer"), "Tovrin is waiting. the AI did not answer"],
    ["weekly", state("", 0), "Tovrin has not looked yet."],
    ["weekly", state("nothing to merge", 0, null), "Tovrin has not looked yet."],
    ["weekly", state("nothing new since the last tidy"), "Tovrin last looked on May 3 and found nothing new."],
    ["weekly", state("nothing to merge", 0), "Tovrin last looked on May 3 and found nothing to tidy."],
    ["weekly", state("1 change to review", 1), "Tovrin last looked on May 3 and found one thing to tidy."],
    ["nightly", state("4 changes to review", 4), "Tovrin last looked on May 3 and found 4 things to tidy."],
  ])("%s, %j", (every, s, want) => expect(tidyStatusLine(s, every, "en-US")).toBe(want));
});

describe("Move in", () => {
  it.each([
    ["Another assistant", "another-assistant"],
    ["ChatGPT", "chatgpt"],
    ["  Le Chat (beta)! ", "le-chat-beta"],
    ["Über AI", "ber-ai"],
  ])("slug of %j is %j", (name, slug) => expect(sourceSlug(name)).toBe(slug));

  it("names the file by source and UTC day, counting from 2 when taken", () => {
    const day = utcDay(new Date(Date.UTC(2026, 4, 1, 23, 30)));
    expect(day).toBe("2026-05-01");
    expect(moveInFileName("Another assistant", day, ["memory.md"])).toBe("moved-in-from-another-assistant-2026-05-01.md");
    expect(moveInFileName("Another assistant", day, ["moved-in-from-another-assistant-2026-05-01.md"])).toBe(
      "moved-in-from-another-assistant-2026-05-01-2.md",
    );
    expect(
      moveInFileName("Another assistant", day, ["moved-in-from-another-assistant-2026-05-01.md", "moved-in-from-another-assistant-2026-05-01-2.md"]),
    ).toBe("moved-in-from-another-assistant-2026-05-01-3.md");
  });

  it("writes the heading, who pasted it and the trimmed reply", () => {
    expect(moveInText("Claude", "2026-05-01", "Sam Lee", "\n- Likes tea\n\n")).toBe(
      "# Moved in from Claude on 2026-05-01\n\nPasted from Claude by Sam Lee. Edit or delete lines freely.\n\n- Likes tea\n",
    );
    expect(moveInText("Claude", "2026-05-01", "", "x")).toContain("by the user.");
  });
});

describe("the Remember starting line", () => {
  it.each<[string, string, string]>([
    ["Markdown marks", "## Note\n\n**Bin day** is *Tuesday*, ~~Monday~~ before. More.", "Note"],
    ["links, code and pictures", "See [the dentist](https://x.org) at `10:00` ![map](m.png) today. Then more.", "See the dentist at 10:00 today."],
    ["a fenced block and a quote", "```\ncode\n```\n> Sam is allergic to peanuts . More here", "Sam is allergic to peanuts."],
    ["emoji with skin tones, joiners and keycaps", "👍🏽 Grandma 👩‍👩‍👧 likes 1️⃣ cake ❤️!", "Grandma likes 1 cake!"],
    ["the first paragraph", "\n\n  \n- First   line\nstill first\n\nSecond paragraph.", "First line still first"],
    ["the first sentence", "Is it Tuesday? Yes it is.", "Is it Tuesday?"],
    ["a dot inside a word", "Version 1.5 works well. Next.", "Version 1.5 works well."],
  ])("%s", (_name, input, want) => expect(rememberSuggestion(input)).toBe(want));
});
