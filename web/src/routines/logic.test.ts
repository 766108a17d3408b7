import {
  asRoutine,
  cadenceText,
  cardLine,
  newRoutine,
  runLine,
  saveEdited,
  starterRoutines,
  statusText,
  withStarters,
  type RoutineRecord,
  type RunRecord,
} from "./logic";
import { readOpened, rowStatus } from "./row";

const routine = (id: string, name: string, extra: Partial<RoutineRecord> = {}): RoutineRecord => ({
  ...newRoutine(1000),
  id,
  name,
  prompt: "Do it",
  ...extra,
});

const run = (startedMs: number, ok: boolean, extra: Partial<RunRecord> = {}): RunRecord => ({
  startedMs,
  ms: 4_400,
  ok,
  status: ok ? "ok" : "failed: The AI stopped answering.",
  output: null,
  trigger: "schedule",
  skipped: [],
  ...extra,
});

describe("cadence wording", () => {
  it.each([
    ["hourly", "07:30", 3, "Every hour"],
    ["daily", "08:00", 3, "Every day at 08:00"],
    ["weekly", "17:00", 5, "Every Friday at 17:00"],
    ["weekly", "09:00", 0, "Every Sunday at 09:00"],
    // A weekday written by hand outside 0–6, or not whole, reads as Sunday.
    ["weekly", "09:00", 9, "Every Sunday at 09:00"],
    ["weekly", "09:00", -1, "Every Sunday at 09:00"],
    ["weekly", "09:00", 1.5, "Every Sunday at 09:00"],
    // Any other cadence is weekly.
    ["monthly", "06:15", 2, "Every Tuesday at 06:15"],
    ["", "", 6, "Every Saturday at "],
  ])("%s at %s on day %d reads %j", (cadence, time, weekday, text) => {
    expect(cadenceText({ cadence, time, weekday })).toBe(text);
  });
});

describe("status wording", () => {
  it.each([
    ["ok", "Done"],
    ["waiting: the engine is off", "Waiting for the AI to be on"],
    ["skipped: the engine is off", "Skipped because the AI was off"],
    ["skipped: another routine is running", "Skipped because another routine was running"],
    ["stopped part way", "Stopped early, with part of the answer saved"],
    ["failed: Tovrin hit an internal error running this routine", "Failed because of a problem inside Tovrin"],
    ["failed: could not write the output. disk full", "Failed because Tovrin could not save the result. disk full"],
    ["failed: The AI is off. Turn it on at the bottom left, then try again.", "Failed. The AI is off. Turn it on at the bottom left, then try again."],
    ["something new", "something new"],
    ["", ""],
  ])("%j reads %j", (status, text) => {
    expect(statusText(status)).toBe(text);
  });

  it("writes a past run's line, by hand or not", () => {
    const when = (ms: number) => `at ${ms}`;
    expect(runLine(run(5, true, { ms: 4_500, trigger: "manual" }), when)).toBe("at 5 · Done · 5s · run by hand");
    expect(runLine(run(5, false, { ms: 1_400, status: "skipped: the engine is off" }), when)).toBe("at 5 · Skipped because the AI was off · 1s");
  });

  it("writes a card's line with the staff member, the last run and the status", () => {
    const when = (ms: number) => `at ${ms}`;
    const names = (id: string) => (id === "home-chef" ? "Home Chef" : undefined);
    const r = routine("a", "A", { cadence: "weekly", weekday: 1, time: "08:00", agentId: "home-chef", lastRun: 7, lastStatus: "ok" });
    expect(cardLine(r, names, when)).toBe("Every Monday at 08:00 · Home Chef · last run at 7 · Done");
    expect(cardLine({ ...r, agentId: "gone", lastStatus: "" }, names, when)).toBe("Every Monday at 08:00 · gone · last run at 7");
    expect(cardLine({ ...r, agentId: null, lastRun: null, lastStatus: "" }, names, when)).toBe("Every Monday at 08:00 · no staff member");
  });
});

describe("saving routines", () => {
  it("makes a new routine that counts as run at its creation", () => {
    const now = Date.UTC(2026, 4, 1, 9, 0);
    expect(newRoutine(now)).toEqual({
      id: `r-${now.toString(36)}`,
      name: "New routine",
      enabled: true,
      cadence: "daily",
      time: "08:00",
      weekday: 1,
      agentId: null,
      prompt: "",
      lastRun: now,
      lastStatus: "",
    });
  });

  it("keeps the stored last run and status of an edited routine, and re-sorts on a rename", () => {
    const list = [routine("a", "Alpha", { lastRun: 50, lastStatus: "ok" }), routine("m", "Middle"), routine("z", "Zulu", { lastRun: 70, lastStatus: "stopped part way" })];
    // The editor's copy is older than the stored one.
    const edited = { ...list[2]!, name: "Aardvark", lastRun: 1, lastStatus: "" };
    const saved = saveEdited(list, edited);
    expect(saved.map((r) => r.id)).toEqual(["z", "a", "m"]);
    expect([saved[0]!.lastRun, saved[0]!.lastStatus, saved[0]!.name]).toEqual([70, "stopped part way", "Aardvark"]);
    const added = saveEdited(saved, routine("n", "Night"));
    expect(added.map((r) => r.name)).toEqual(["Aardvark", "Alpha", "Middle", "Night"]);
  });

  it("reads a record left short by hand with the reader's defaults and keeps unknown keys", () => {
    expect(asRoutine({ id: "x", note: "mine" })).toEqual({
      id: "x",
      note: "mine",
      name: "",
      enabled: false,
      cadence: "",
      time: "",
      weekday: 0,
      agentId: null,
      prompt: "",
      lastRun: null,
      lastStatus: "",
    });
  });
});

describe("starter routines", () => {
  const now = 1_700_000_000_000;
  const ids = (focus: string[], archivist: string | null, weekly: boolean) => starterRoutines(focus, archivist, weekly, now).map((r) => r.id);

  it.each([
    [["meals"], "archivist", true, ["brain-tidy", "meal-plan"]],
    [["money"], "archivist", true, ["brain-tidy", "receipts-tally"]],
    [["garden"], "archivist", true, ["brain-tidy", "garden-week"]],
    [["garden", "money", "meals", "school"], "archivist", true, ["brain-tidy", "meal-plan", "receipts-tally", "garden-week"]],
    [["meals", "money"], null, true, ["meal-plan", "receipts-tally"]],
    [["meals"], "archivist", false, ["brain-tidy"]],
    [[], "archivist", true, ["brain-tidy"]],
    [["meals"], null, false, []],
  ] as [string[], string | null, boolean, string[]][])("focus %j, Archivist %s, weekly %s: %j", (focus, archivist, weekly, expected) => {
    expect(ids(focus, archivist, weekly)).toEqual(expected);
  });

  it("builds each starter as a weekly routine counted as run when setup finished", () => {
    const [tidy, meals, money, garden] = starterRoutines(["meals", "money", "garden"], "archivist-2", true, now);
    expect(tidy).toEqual({
      id: "brain-tidy",
      name: "Weekly tidy-up of the household file",
      enabled: true,
      cadence: "weekly",
      time: "20:00",
      weekday: 0,
      agentId: "archivist-2",
      prompt:
        "Tidy up the household notes: write the clean, current version of household.md as Markdown. Keep every fact that still matters; mark anything unclear with (check).",
      lastRun: now,
      lastStatus: "",
    });
    expect([meals, money, garden].map((r) => [r!.name, r!.weekday, r!.time, r!.agentId])).toEqual([
      ["Monday meal plan", 1, "08:00", "home-chef"],
      ["Friday receipts tally", 5, "17:00", "home-accountant"],
      ["Sunday garden check", 0, "09:00", "garden-lawn"],
    ]);
    expect(garden!.prompt).toBe("From my garden notes, list what needs watering, feeding or planting this week, and anything coming up next week.");
  });

  it("appends only the starters whose ids are missing, unsorted, once", () => {
    const mine = routine("zz", "Zebra");
    const first = withStarters([mine], starterRoutines(["meals"], "archivist", true, now));
    expect(first!.map((r) => r.id)).toEqual(["zz", "brain-tidy", "meal-plan"]);
    expect(withStarters(first!, starterRoutines(["meals"], "archivist", true, now + 5))).toBeNull();
    expect(withStarters(first!, starterRoutines(["meals", "garden"], "archivist", true, now))!.map((r) => r.id)).toEqual([
      "zz",
      "brain-tidy",
      "meal-plan",
      "garden-week",
    ]);
  });
});

describe("the Routines row", () => {
  const list = [routine("a", "Meal plan"), routine("b", "Receipts"), routine("c", "Garden")];
  const opened = 1_000;
  it.each([
    ["nothing ran yet", {}, { line: null, dot: false }],
    ["runs before the last look", { a: run(900, true), b: run(1_000, false) }, { line: null, dot: false }],
    ["one finished since", { a: run(1_001, true), b: run(10, false) }, { line: null, dot: true }],
    ["three fresh, one failed", { a: run(2_000, true), b: run(2_000, false), c: run(3_000, true) }, { line: "Receipts could not run", dot: false }],
    ["two failed", { a: run(2_000, false, { status: "stopped part way" }), c: run(3_000, false) }, { line: "2 routines could not run", dot: false }],
    ["a run of a routine no longer listed", { gone: run(5_000, false) }, { line: null, dot: false }],
  ] as [string, Record<string, RunRecord>, object][])("%s", (_name, runs, expected) => {
    expect(rowStatus(list, new Map(Object.entries(runs)), opened)).toEqual(expected);
  });

  it("never shows the dot together with the line", () => {
    const cases: Record<string, RunRecord>[] = [{ a: run(2_000, true), b: run(2_000, false) }, { a: run(2_000, false) }, { c: run(2_000, true) }];
    for (const runs of cases) {
      const s = rowStatus(list, new Map(Object.entries(runs)), opened);
      expect(s.dot && s.line !== null).toBe(false);
    }
  });

  it.each([
    [null, 123],
    ["", 123],
    ["  ", 123],
    ["soon", 123],
    ["-5", 123],
    ["456", 456],
    ["0", 0],
  ])("reads a stored opened time of %j as %d, storing now for a bad one", (stored, expected) => {
    localStorage.clear();
    if (stored !== null) localStorage.setItem("tovrin-routines-opened:m1", stored);
    expect(readOpened("m1", 123)).toBe(expected);
    expect(localStorage.getItem("tovrin-routines-opened:m1")).toBe(expected === 123 ? "123" : stored);
    expect(readOpened(null, 77)).toBe(77);
    expect(localStorage.getItem("tovrin-routines-opened:none")).toBe("77");
  });
});
