import { describe, expect, it } from "vitest";
import type { QueueRun, Settings } from "../lib/types";
import {
  bugReportBody,
  busySlots,
  engineFoot,
  engineLine,
  headingText,
  keepSamples,
  memoryBar,
  memoryHint,
  memoryLegend,
  memoryLine,
  panelRows,
  panelSize,
  pressureWording,
  reportText,
  suggestionBody,
  suggestionSetupLines,
  usingTheMost,
  withTitles,
  type DiagnosticRow,
  type MemoryStatus,
  type Sample,
  type SetupFacts,
} from "./logic";

const GIB = 1024 ** 3;

function status(over: Partial<MemoryStatus> = {}): MemoryStatus {
  return {
    total_bytes: 16 * GIB,
    used_bytes: 10 * GIB,
    app_bytes: 6 * GIB,
    wired_bytes: 3 * GIB,
    compressed_bytes: 1 * GIB,
    pressure: "normal",
    tovrin_bytes: 0.5 * GIB,
    engine_bytes: 3.5 * GIB,
    engine_running: true,
    others: [
      { name: "Firefox", pid: 10, bytes: 2 * GIB, bundle: null },
      { name: "Notes", pid: 11, bytes: 5 * GIB, bundle: "/opt/Notes.app" },
      { name: "Mail", pid: 12, bytes: 1 * GIB, bundle: null },
    ],
    ...over,
  };
}

describe("the diagnostics screen", () => {
  const rows: DiagnosticRow[] = [
    { name: "Engine", status: "ok", found: "Running Qwen3-4B.gguf.", advice: "" },
    { name: "Memory", status: "warn", found: "Tight.", advice: "Close a few other apps." },
    { name: "Disk space", status: "fail", found: "0.0 GB free.", advice: "Free up space." },
  ];

  it("counts the rows in its heading", () => {
    expect(headingText(null, false)).toBe("Not checked yet");
    expect(headingText(rows, true)).toBe("Checking…");
    expect(headingText(rows, false)).toBe("1 to fix · 1 worth a look · 1 fine");
  });

  it("writes the report with status words, two-space indents and no trailing space", () => {
    expect(reportText(rows, new Date(2026, 2, 4, 9, 5))).toBe(
      [
        "Tovrin for Linux diagnostics: 2026-03-04 09:05",
        "",
        "OK  Engine",
        "  Running Qwen3-4B.gguf.",
        "",
        "WARN  Memory",
        "  Tight.",
        "  Close a few other apps.",
        "",
        "FAIL  Disk space",
        "  0.0 GB free.",
        "  Free up space.",
      ].join("\n"),
    );
  });

  it("replaces file and catalog names by display titles, longer names first", () => {
    const catalog = [
      { file: "Qwen3-4B.gguf", name: "Qwen3 4B" },
      { file: "Qwen3-4B-Thinking.gguf", name: "Qwen3 4B Thinking" },
    ];
    const titles: Record<string, string> = {
      "Qwen3-4B.gguf": "Everyday helper",
      "Qwen3-4B-Thinking.gguf": "Careful thinker",
      "mine.gguf": "mine",
    };
    const t = (s: string) => withTitles(s, catalog, [{ file: "mine.gguf" }], (f) => titles[f] ?? f);
    expect(t("Running Qwen3-4B-Thinking.gguf.")).toBe("Running Careful thinker.");
    expect(t("Too big: Qwen3 4B Thinking, Qwen3 4B, mine.gguf.")).toBe("Too big: Careful thinker, Everyday helper, mine.");
    expect(t("Nothing here.")).toBe("Nothing here.");
  });
});

describe("the support mails", () => {
  const settings = { context_length: 0, mcp_enabled: true, lan_enabled: false, auto_switch: true, theme: "tovrin" } as Settings;
  const full: SetupFacts = {
    info: { version: "0.1.8", webview: "2.48.1", os: "Debian GNU/Linux 12", arch: "x86_64", user_name: "", tovrin_dir: "", data_dir: "", cannot_save: null },
    hardware: { chip: "AMD Ryzen 7", total_ram_bytes: 15.6 * GIB, apple_silicon: false },
    status: { state: "failed", message: "could not start\n\nDetails: exit 3\nlast line" },
    installed: ["a.gguf", "b.gguf"],
    settings,
  };

  it("fills the bug report's setup lines from the facts", () => {
    const lines = bugReportBody(full).split("\n");
    expect(lines.slice(0, 7)).toEqual([
      "What happened:", "", "", "What you did before:", "", "",
      "---- Your setup (delete anything you would rather not share) ----",
    ]);
    expect(lines.slice(7)).toEqual([
      "Tovrin for Linux 0.1.8 · WebKitGTK 2.48.1 · Debian GNU/Linux 12 · x86_64",
      "AMD Ryzen 7 · 16 GB",
      "Engine: failed · could not start / Details: exit 3 / last line",
      "Models installed: a.gguf, b.gguf",
      "Settings: ctx auto · mcp on · lan off · auto-switch on · theme tovrin",
    ]);
  });

  it("leaves empty lines and question marks when nothing is loaded", () => {
    const lines = bugReportBody({ info: null, hardware: null, status: null, installed: [], settings: null }).split("\n");
    expect(lines.slice(7)).toEqual(["Tovrin for Linux ? · ? · ? · ?", "", "Engine: ?", "Models installed: none", ""]);
    const running = bugReportBody({ ...full, status: { state: "running", model: "a.gguf", port: 1 }, settings: { ...settings, context_length: 8192 } });
    expect(running).toContain("\nEngine: running · a.gguf\n");
    expect(running).toContain("Settings: ctx 8192 ·");
  });

  it("adds the setup to a suggestion only when asked", () => {
    const setup = suggestionSetupLines(full);
    expect(setup).toEqual(["Tovrin for Linux 0.1.8 · Debian GNU/Linux 12 · x86_64", "AMD Ryzen 7 · 16 GB", "Models: a.gguf, b.gguf"]);
    expect(suggestionSetupLines({ ...full, hardware: null })).toHaveLength(2);
    expect(suggestionBody("  A pantry list  \n", null)).toBe("A pantry list\n");
    expect(suggestionBody("Idea", setup)).toBe(`Idea\n\n---- my setup (included on purpose) ----\n${setup.join("\n")}`);
  });
});

describe("the memory panel", () => {
  it("words each pressure with its dot", () => {
    const table: [string, string, string][] = [
      ["normal", "Memory use is normal", "steady"],
      ["warning", "Memory is getting tight", "quiet"],
      ["urgent", "Memory is very tight", "failure"],
      ["critical", "Memory is extremely tight", "failure"],
      ["unknown", "Memory use could not be read", "none"],
      ["", "Memory use could not be read", "none"],
    ];
    for (const [p, text, dot] of table) expect(pressureWording(p)).toEqual({ text, dot });
  });

  it("writes sizes with a decimal only below 10 GB", () => {
    expect([0, 0.5 * GIB, 9.94 * GIB, 10 * GIB, 16 * GIB].map(panelSize)).toEqual(["0.0 GB", "0.5 GB", "9.9 GB", "10 GB", "16 GB"]);
  });

  it("draws the bar as ours and the rest of used memory", () => {
    expect(memoryBar(status())).toEqual({ ours: 25, rest: 38, title: "10 GB of 16 GB in use" });
    expect(memoryBar(status({ engine_bytes: null, tovrin_bytes: 12 * GIB })).rest).toBe(0);
    expect(memoryBar(status({ total_bytes: 0 }))).toMatchObject({ ours: 0, rest: 0 });
    expect(memoryLine(status({ pressure: "warning" }))).toBe(
      "Memory is getting tight · 10 GB of 16 GB in use (63%) · 6.0 GB by apps, 3.0 GB reserved by the system, 1.0 GB compressed",
    );
  });

  it("lists the app, the model and the others with Go to app for bundles", () => {
    const rows = panelRows(status());
    expect(rows.map((r) => [r.name, r.remark, r.size, r.bundle])).toEqual([
      ["Tovrin", null, "0.5 GB", null],
      ["The model", "turning the AI off gives this back", "3.5 GB", null],
      ["Firefox", null, "2.0 GB", null],
      ["Notes", null, "5.0 GB", "/opt/Notes.app"],
      ["Mail", null, "1.0 GB", null],
    ]);
    expect(panelRows(status({ engine_bytes: null }))[1]!.size).toBe("Could not read");
    expect(panelRows(status({ engine_running: false, engine_bytes: 0 }))[1]!.remark).toBe("not loaded");
  });
});

describe("the engine widget", () => {
  const base = { on: true, runs: [] as QueueRun[], staffName: (id: string) => (id === "chef" ? "Home Chef" : undefined), shownRun: "run-1", lastBusy: false };

  it("says what the first queued run is", () => {
    const table: [Partial<typeof base>, string, string][] = [
      [{ on: false }, "The AI is off", "off"],
      [{}, "Ready for the next question", "plain"],
      [{ lastBusy: true }, "Working for another part of Tovrin", "plain"],
      [{ runs: [{ run: "r9", staff: null, routine: "Morning news" }] }, "Running Morning news", "working"],
      [{ runs: [{ run: "s1", staff: "chef", routine: null }] }, "Answering Home Chef", "working"],
      [{ runs: [{ run: "run-1", staff: null, routine: null }] }, "Answering in this chat", "working"],
      [{ runs: [{ run: "run-2", staff: null, routine: null }] }, "Answering in another chat", "working"],
      [{ runs: [{ run: "tidy-3", staff: null, routine: null }] }, "Working for another part of Tovrin", "working"],
    ];
    for (const [over, text, dot] of table) expect(engineLine({ ...base, ...over })).toEqual({ text, dot });
  });

  it("fills 30 slots of 10 seconds with busy shares", () => {
    const now = 1_000_000;
    const samples: Sample<boolean>[] = [
      { at: now - 299_000, value: true },
      { at: now - 5_000, value: true },
      { at: now - 4_000, value: false },
      { at: now - 400_000, value: true },
    ];
    const slots = busySlots(samples, now);
    expect(slots).toHaveLength(30);
    expect(slots[0]).toBe(1);
    expect(slots[29]).toBe(0.5);
    expect(slots.slice(1, 29).every((s) => s === null)).toBe(true);
  });

  it("keeps five minutes of samples and words the foot line", () => {
    let kept: Sample<boolean>[] = [];
    for (let t = 0; t <= 400_000; t += 1000) kept = keepSamples(kept, { at: t, value: t % 10_000 === 0 });
    expect(kept[0]!.at).toBe(101_000);
    expect(kept).toHaveLength(300);
    const now = 400_000;
    const young = [{ at: now - 289_000, value: true }];
    expect(engineFoot(young, now)).toBe("The graph started when you opened System");
    const idle = Array.from({ length: 300 }, (_, i) => ({ at: now - 299_000 + i * 1000, value: false }));
    expect(engineFoot(idle, now)).toBe("No work in the last 5 minutes");
    const one = idle.map((s, i) => ({ ...s, value: i === 5 }));
    expect(engineFoot(one, now)).toBe("Working 1 second of the last 5 minutes");
    const some = idle.map((s, i) => ({ ...s, value: i < 59 }));
    expect(engineFoot(some, now)).toBe("Working 59 seconds of the last 5 minutes");
    const lots = idle.map((s, i) => ({ ...s, value: i < 150 }));
    expect(engineFoot(lots, now)).toBe("Working about 3 of the last 5 minutes");
  });
});

describe("the memory widget", () => {
  it("gives the legend, the hint and the three largest", () => {
    expect(memoryLegend(status())).toEqual([
      { label: "Tovrin and the AI", value: "4.0 GB" },
      { label: "Other apps", value: "6.0 GB" },
      { label: "Free", value: "6.0 GB" },
    ]);
    expect(memoryLegend(status({ engine_bytes: null }))).toEqual([
      { label: "Tovrin and the AI", value: "Could not read" },
      { label: "Other apps", value: "9.5 GB" },
      { label: "Free", value: "6.0 GB" },
    ]);
    expect(memoryHint(status())).toBeNull();
    expect(memoryHint(status({ pressure: "critical" }))).toBe("Turning the AI off gives back 3.5 GB.");
    expect(memoryHint(status({ pressure: "warning", engine_running: false }))).toBeNull();
    expect(memoryHint(status({ pressure: "urgent", engine_bytes: 0 }))).toBeNull();
    expect(usingTheMost(status())).toEqual([
      { name: "Notes", size: "5.0 GB" },
      { name: "Tovrin and the AI", size: "4.0 GB" },
      { name: "Firefox", size: "2.0 GB" },
    ]);
    expect(usingTheMost(status({ engine_bytes: null })).map((e) => e.name)).toEqual(["Notes", "Firefox", "Mail"]);
  });
});
