import { describe, expect, it } from "vitest";
import type { EngineStatus } from "../lib/types";
import {
  argumentSummary,
  backendMessages,
  buildUserMessage,
  chooseModel,
  codeLabel,
  crisisMatch,
  cutFilesLine,
  endSteps,
  linkMode,
  mergeSteps,
  pastedName,
  pastedText,
  pictureCheck,
  quickReplies,
  rememberSuggestion,
  shownAddress,
  splitPageLinks,
  stepsCaption,
  stepsSummary,
  tookLine,
  toolStep,
  type Attachment,
  type ModelChoiceInput,
  type PageStep,
  type Stats,
} from "./logic";

const text = (name: string, body: string, truncated = false): Attachment => ({
  name,
  kind: "text",
  text: body,
  data_url: null,
  truncated,
  chars: body.length,
});
const picture = (name: string): Attachment => ({ name, kind: "image", text: "", data_url: "data:image/png;base64,AA", truncated: false, chars: 0 });

describe("the user message", () => {
  it.each([
    ["two files and no text", "", [text("a.txt", "A"), text("b.txt", "B")], "(a.txt, b.txt)", "\n\n[Attached file: a.txt]\nA\n\n[Attached file: b.txt]\nB"],
    ["a cut file", " look ", [text("x", "X", true)], "look", "look\n\n[Attached file: x (truncated)]\nX"],
    ["plain text", "hello\n", [], "hello", "hello"],
  ])("%s", (_n, typed, pending, content, payload) => {
    const m = buildUserMessage(typed, pending);
    expect(m.content).toBe(content);
    expect(m.payload).toBe(payload);
  });

  it("sends a lone picture as parts with the describe line and keeps its data URL", () => {
    const m = buildUserMessage("", [picture("p.png")]);
    expect(m.content).toBe("(p.png)");
    expect(m.payload).toEqual([
      { type: "text", text: "Describe this image." },
      { type: "image_url", image_url: { url: "data:image/png;base64,AA" } },
    ]);
    expect(m.attachments).toEqual([{ name: "p.png", chars: 0, kind: "image", data_url: "data:image/png;base64,AA" }]);
  });

  it("leaves failed replies out, hides pictures from a model that cannot see and spells out tool calls", () => {
    const out = backendMessages(
      [
        buildUserMessage("what is this", [picture("p.png")]),
        { role: "assistant", content: "x", error: true },
        {
          role: "assistant",
          content: "done",
          tools: [{ id: "c1", server: "files", tool: "read", ok: true, result: "r".repeat(301), arguments: null, put_back: null }],
        },
      ],
      false,
      true,
    );
    expect(out.map((m) => m.role)).toEqual(["user", "assistant", "tool", "assistant"]);
    expect(out[0]!.content).toBe("what is this\n[a picture was attached here]");
    expect(out[1]).toMatchObject({ content: "", tool_calls: [{ id: "c1", type: "function", function: { name: "files__read", arguments: "{}" } }] });
    expect(out[2]!.content).toBe(`${"r".repeat(300)} (cut)`);
  });
});

describe("the model choice", () => {
  const models = [
    { file: "small.gguf", size_bytes: 1, vision: false },
    { file: "big.gguf", size_bytes: 5, vision: false },
    { file: "eyes.gguf", size_bytes: 3, vision: true },
    { file: "eyes-big.gguf", size_bytes: 9, vision: true },
  ];
  const running = (model: string): EngineStatus => ({ state: "running", model, port: 1 });
  const base: ModelChoiceInput = {
    status: running("small.gguf"),
    installed: models,
    memberModel: null,
    autoModel: "small.gguf",
    lastModel: null,
    stronger: null,
    pictures: false,
    auto: true,
    autoSwitch: true,
    fitsNow: {},
    goBack: null,
    lastRanStronger: false,
    title: (f) => f.replace(".gguf", ""),
  };
  it.each<[string, Partial<ModelChoiceInput>, object]>([
    ["the running model when nothing else is asked", {}, { action: "run", model: "small.gguf", start: false }],
    ["a stopped engine starts the auto model", { status: { state: "stopped" } }, { action: "run", model: "small.gguf", start: true }],
    ["a stopped engine without any choice sends nothing", { status: { state: "stopped" }, autoModel: null, auto: false }, { action: "none" }],
    ["the member's own model", { memberModel: "big.gguf" }, { action: "run", model: "big.gguf", start: true }],
    ["a member model that is not installed is ignored", { memberModel: "gone.gguf" }, { action: "run", model: "small.gguf", start: false }],
    [
      "auto moves the chat and says so",
      { status: running("big.gguf") },
      { action: "run", model: "small.gguf", start: true, notice: "Auto moved this chat to small. To keep big, choose it under Workshop > Models. That turns Auto off." },
    ],
    ["a stronger model that runs is kept", { status: running("big.gguf"), stronger: "big.gguf" }, { action: "run", model: "big.gguf", start: false }],
    ["a picture switches to the smallest seeing model", { pictures: true }, { action: "run", model: "eyes.gguf", start: true, goBack: "small.gguf" }],
    ["a picture takes the first seeing model that fits now", { pictures: true, fitsNow: { "eyes.gguf": false } }, { action: "run", model: "eyes-big.gguf" }],
    [
      "a picture with no seeing model that fits",
      { pictures: true, fitsNow: { "eyes.gguf": false, "eyes-big.gguf": false } },
      { action: "notice", text: "The model that can see does not fit in memory right now. Close some apps, then try again." },
    ],
    ["a picture with switching off opens the gate", { pictures: true, auto: false, autoSwitch: false }, { action: "gate" }],
    ["a picture with no seeing model opens the gate", { pictures: true, installed: models.filter((m) => !m.vision) }, { action: "gate" }],
    ["after the picture the chat goes back", { status: running("eyes.gguf"), goBack: "big.gguf", auto: false }, { action: "run", model: "big.gguf", start: true, goBack: null }],
    [
      "another computer's AI is used as it is and can see",
      { status: { state: "running_remote", model: "remote-m", base_url: "http://x" }, pictures: true },
      { action: "run", model: "remote-m", start: false, canSee: true },
    ],
  ])("%s", (_n, change, want) => {
    expect(chooseModel({ ...base, ...change })).toMatchObject(want);
  });

  it.each<[string, Partial<ModelChoiceInput>, ReturnType<typeof pictureCheck>]>([
    ["no pictures", {}, null],
    ["a running model that sees", { pictures: true, status: running("eyes.gguf") }, null],
    ["manual choice with switching off", { pictures: true, auto: false, autoSwitch: false }, "gate"],
    ["auto with nothing seeing that fits", { pictures: true, fitsNow: { "eyes.gguf": false, "eyes-big.gguf": false } }, "no-room"],
    ["auto with a seeing model that fits", { pictures: true }, null],
  ])("before sending: %s", (_n, change, want) => {
    expect(pictureCheck({ ...base, ...change })).toBe(want);
  });
});

describe("steps", () => {
  const s = (key: string, text: string, state: PageStep["state"] = "done"): PageStep => ({ key, text, state });
  it.each<[string, PageStep[], boolean, string | null]>([
    ["a tool step goes first", [s("memory", "Read 2 lines from memory"), s("tool:1", "Used Files")], false, "Used Files"],
    ["ask before files", [s("files", "Read 2 passages from 1 file"), s("ask", "Asked Builder")], false, "Asked Builder"],
    ["ask is left out for a staff member's answer", [s("ask", "Asked Builder"), s("files", "Read 2 passages from 1 file")], true, "Read 2 passages from 1 file"],
    [
      "the unread files ending is carried over",
      [s("ask", "Asked Builder"), s("files", "Found no matching passages · could not read 2 files")],
      false,
      "Asked Builder · could not read 2 files",
    ],
    ["only page steps give no summary", [s("write", "Wrote the answer")], false, null],
  ])("summary: %s", (_n, steps, staff, want) => {
    expect(stepsSummary(steps, staff)).toBe(want);
  });

  it.each<[string, PageStep[], "waiting" | "writing" | "done" | "error", boolean, string | null]>([
    ["the newest running step", [s("memory", "Read 1 line from memory"), s("files", "Looking in Builder's files", "running")], "waiting", false, "Looking in Builder's files"],
    ["the last step when none runs", [s("memory", "Read 1 line from memory")], "writing", false, "Read 1 line from memory"],
    ["starting", [], "waiting", true, "Starting the AI"],
    ["working", [], "waiting", false, "Working on it"],
    ["the first stopped step on error", [s("calendar", "Checked your calendar"), s("write", "Writing the answer · stopped", "stopped")], "error", false, "Writing the answer · stopped"],
    ["the summary when done", [s("calendar", "Checked your calendar"), s("write", "Wrote the answer")], "done", false, "Checked your calendar"],
  ])("caption: %s", (_n, steps, phase, starting, want) => {
    expect(stepsCaption(steps, phase, false, starting)).toBe(want);
  });

  it("merges by key, ends running steps and names tool outcomes", () => {
    const merged = mergeSteps([s("start", "Starting the AI", "running"), s("write", "Writing the answer", "running")], [s("start", "Started the AI")]);
    expect(merged.map((x) => x.text)).toEqual(["Started the AI", "Writing the answer"]);
    expect(endSteps(merged, "stopped").map((x) => x.text)).toEqual(["Started the AI", "Writing the answer · stopped"]);
    expect(endSteps(merged, "failed")[1]).toMatchObject({ state: "failed", text: "Writing the answer · did not finish" });
    const call = { id: "9", server: "files", tool: "write", arguments: {}, put_back: null };
    expect(toolStep({ ...call, ok: true, result: "ok" }, "Files").text).toBe("Used Files");
    expect(toolStep({ ...call, ok: false, result: "The user declined this tool call." }, "Files").text).toBe("You declined Files");
    expect(toolStep({ ...call, ok: false, result: "boom" }, "Files")).toMatchObject({ state: "failed", text: "Using Files · did not finish" });
  });

  it.each<[string, unknown, string]>([
    ["keys with spaces and plain values", { file_path: " a.txt ", count: 3, force: true, extra: "x" }, "file path a.txt, count 3, force true"],
    ["short lists joined, other values skipped", { names: ["a", 2], deep: { x: 1 }, many: [1, 2, 3, 4] }, "names a, 2"],
    ["a long value cut to 40", { text: "x".repeat(50) }, `text ${"x".repeat(39)}…`],
    ["the whole cut to 80", { a: "y".repeat(40), b: "z".repeat(40) }, `a ${"y".repeat(40)}, b ${"z".repeat(33)}…`],
    ["no object", ["a"], ""],
  ])("argument summary: %s", (_n, args, want) => {
    const got = argumentSummary(args);
    expect(got).toBe(want);
    expect(got.length).toBeLessThanOrEqual(80);
  });
});

describe("lines under an answer", () => {
  it.each<[number, string | null, boolean, string]>([
    [400, null, false, "Took 1 second"],
    [1499, "Qwen", false, "Took 1 second · Qwen"],
    [2500, null, true, "Took 3 seconds · stopped"],
  ])("took %d ms", (ms, title, cancelled, want) => {
    expect(tookLine(ms, title, cancelled)).toBe(want);
  });

  it.each<[string[], string]>([
    [["a"], "a is longer than 6,000 characters. The AI was given the first 6,000."],
    [["a", "b"], "a and b are longer than 6,000 characters. The AI was given the first 6,000 of each."],
    [["a", "b", "c"], "a, b and c are longer than 6,000 characters. The AI was given the first 6,000 of each."],
  ])("cut files %j", (names, want) => {
    expect(cutFilesLine(names, 6000)).toBe(want);
  });
});

describe("quick replies", () => {
  it.each<[string, string, string[]]>([
    ["which light", "Which light should I turn off: Bed Light or Kitchen Lights?", ["Bed Light", "Kitchen Lights"]],
    ["all of them", "Which lights should I turn on: A, B or C? You can also say all of them.", ["A", "B", "C", "All of them"]],
    ["do you mean", "Found two.\nDo you mean the garage door? Say yes and I'll check it.", ["Yes", "No"]],
    ["later", "I can't do that later, only now. Want me to do it now?", ["Yes", "No"]],
    ["elsewhere", "I can only change things in this home. Do it here, on Kitchen Lights?", ["Yes", "No"]],
    ["a plain answer", "The garage door is closed.", []],
  ])("%s", (_n, answer, chips) => {
    expect(quickReplies(answer)).toEqual(chips);
  });
});

describe("the crisis matcher", () => {
  it.each<[string, boolean]>([
    ["Lately I feel hopeless about everything", true],
    ["I’m a burden to them", true],
    ["I'm a burden", true],
    ["Killing myself with work, haha", true],
    ["The suicide squad film", true],
    ["I feel hopelessly lost in this map", false],
    ["Cut my hair short", false],
  ])("%s", (message, want) => {
    expect(crisisMatch(message)).toBe(want);
  });
});

describe("links", () => {
  const stats = (over: Partial<Stats>): Stats => ({
    tokens: 1, ms: 1, firstTokenMs: null, cancelled: false, model: null, source: null, readCalendar: false,
    readUntrusted: false, cutFiles: [], cutChars: null, asked: null, rememberId: null, ...over,
  });
  it.each<[string, Stats | undefined, string]>([
    ["arriving", undefined, "arriving"],
    ["calendar source", stats({ source: "calendar" }), "calendar"],
    ["read calendar over outside", stats({ readCalendar: true, readUntrusted: true }), "calendar"],
    ["outside", stats({ readUntrusted: true }), "outside"],
    ["ordinary", stats({}), "live"],
  ])("mode: %s", (_n, s, want) => {
    expect(linkMode(s)).toBe(want);
  });

  it.each<[string, string, string | null]>([
    ["https://example.org/", "the site", "example.org"],
    ["mailto:a@b.c", "a@b.c", null],
    ["http://x.org/a/b", "x", "x.org/a/b"],
  ])("shown address of %s", (href, label, want) => {
    expect(shownAddress(href, label)).toBe(want);
  });

  it.each<[string, (string | string[])[]]>([
    ["Open Household > Memory now.", ["Open ", ["Household > Memory", "household", "memory"], " now."]],
    ["See Workshop › Tools › Calendars.", ["See ", ["Workshop › Tools › Calendars", "workshop", "tools"], "."]],
    ["xHousehold > Memory", ["xHousehold > Memory"]],
    ["Household > Memory2", ["Household > Memory2"]],
    ["Workshop > Memory files", [["Workshop > Memory files", "workshop", "memory"]]],
  ])("page links in %j", (input, want) => {
    const got = splitPageLinks(input).map((p) =>
      typeof p === "string" ? p : [p.label, p.target.page, p.target.household ?? p.target.workshop ?? ""],
    );
    expect(got).toEqual(want);
  });
});

describe("code labels", () => {
  it.each<[string | null, string, string | null]>([
    [null, "Code", null],
    ["language-TSX", "TSX", "typescript"],
    ["ts", "TypeScript", "typescript"],
    ["ps1", "PS1", null],
    ["cpp", "C++", "c"],
    ["plist", "Property list", "markup"],
    ["markdown", "Markdown", null],
    ["haskell", "Haskell", null],
  ])("%s", (tag, label, lang) => {
    expect(codeLabel(tag)).toEqual({ label, lang });
  });
});

describe("the Remember suggestion", () => {
  it.each<[string, string]>([
    ["**Bin day** is *Tuesday* now. Put them out Monday night.", "Bin day is Tuesday now."],
    ["## Note\n\n- The [dentist](https://x.org) is at `10:00` 🦷 !\n\nSecond", "Note"],
    ["```\ncode\n```\n\n> Sam is allergic to peanuts 👍🏽 . More here", "Sam is allergic to peanuts."],
    ["snake_case stays, a   b\nc", "snake_case stays, a b c"],
  ])("%j", (input, want) => {
    expect(rememberSuggestion(input)).toBe(want);
  });
});

describe("pasted files", () => {
  it("names pictures by a counter and frees clashing names", () => {
    let n = 0;
    const next = () => ++n;
    const taken = new Set<string>();
    const first = pastedName("image.png", "image/png", "image", taken, next);
    taken.add(first);
    expect(first).toBe("Pasted image 1.png");
    expect(pastedName("", "image/jpeg", "image", taken, next)).toBe("Pasted image 2.jpg");
    taken.add("notes.txt");
    expect(pastedName("notes.TXT", "text/plain", "text", taken, next)).toBe("notes 2.txt");
  });

  it("keeps 24,000 UTF-16 units of a pasted text, line breaks and all", () => {
    const body = "a\n\nb" + "é".repeat(30_000);
    const a = pastedText("t.txt", body);
    expect(a.text.length).toBe(24_000);
    expect(a.text.startsWith("a\n\nb")).toBe(true);
    expect(a).toMatchObject({ truncated: true, chars: body.length });
  });
});
