import { describe, expect, it } from "vitest";
import {
  cardState,
  durationLine,
  panelWidgetList,
  registerPanelWidget,
  routineText,
  staffShown,
  staffViewLabel,
  type RunRecords,
  type Turn,
} from "./panel";
import { statusLine, waitingExplanation } from "./panelRules";
import { panelShows, readPanelChoices, widgetOrder } from "./panelChoices";

describe("readPanelChoices", () => {
  const defaults = { mode: "staff", hidden: [], order: [] };
  it.each([
    [null, defaults],
    ["not json", defaults],
    ["[1,2]", defaults],
    ["42", defaults],
    ['{"mode":"odd"}', defaults],
    ['{"mode":"both","hidden":["engine",3],"order":[null,"memory","staff"]}', { mode: "both", hidden: ["engine"], order: ["memory", "staff"] }],
  ])("%s", (text, want) => {
    expect(readPanelChoices(text)).toEqual(want);
  });
});

describe("what the panel shows", () => {
  const sys = ["engine", "memory"];
  it.each([
    [{ mode: "none", hidden: [], order: [] }, sys, "none", []],
    [{ mode: "staff", hidden: [], order: [] }, sys, "staff", ["staff"]],
    [{ mode: "system", hidden: ["engine", "memory"], order: [] }, sys, "staff", ["staff"]],
    [{ mode: "system", hidden: [], order: ["memory"] }, sys, "system", ["memory", "engine"]],
    [{ mode: "both", hidden: ["staff"], order: [] }, sys, "system", ["engine", "memory"]],
    [{ mode: "both", hidden: [], order: ["memory", "gone", "memory"] }, sys, "both", ["memory", "staff", "engine"]],
    [{ mode: "both", hidden: [], order: [] }, [], "staff", ["staff"]],
  ] as const)("%j with %j", (choices, ids, kind, items) => {
    expect(panelShows({ ...choices, hidden: [...choices.hidden], order: [...choices.order] }, [...ids])).toEqual({ kind, items });
  });

  it("orders stored ids first, each once, then the rest", () => {
    expect(widgetOrder(["b", "x", "b"], ["staff", "a", "b"])).toEqual(["b", "staff", "a"]);
  });
});

describe("the widget registry", () => {
  it("refuses the Staff view's id, replaces an id in place and removes", () => {
    const C = () => null;
    expect(() => registerPanelWidget({ id: "staff", title: "S", component: C })).toThrow(/"staff" is the Staff view's own id/);
    const stopA = registerPanelWidget({ id: "a", title: "A", component: C });
    registerPanelWidget({ id: "b", title: "B", component: C });
    const stopA2 = registerPanelWidget({ id: "a", title: "A2", component: C });
    expect(panelWidgetList().map((w) => w.title)).toEqual(["A2", "B"]);
    stopA(); // the replaced entry is gone already
    expect(panelWidgetList().map((w) => w.id)).toEqual(["a", "b"]);
    stopA2();
    expect(panelWidgetList().map((w) => w.id)).toEqual(["b"]);
  });
});

describe("the card state machine", () => {
  const now = 100_000;
  const names: Record<string, string> = { chef: "Home Chef", acct: "Home Accountant" };
  const nameOf = (id: string) => names[id];
  const turn = (run: string, staff: string | null, extra: Partial<Turn> = {}): Turn => ({
    run, staff, startedAt: now - 5_000, steps: [], routine: null, conversation: null, ...extra,
  });
  const records = (r: Partial<RunRecords>): RunRecords => ({
    turns: [], ended: [], needs: [], queue: { runs: [], slots: 1 }, ...r,
  });
  const q = (...runs: [string, string | null, string | null][]) => runs.map(([run, staff, routine]) => ({ run, staff, routine }));

  it.each([
    ["no records", records({}), "chef", { state: "idle", after: null }],
    ["a turn first in the queue", records({ turns: [turn("r1", "chef")], queue: { runs: q(["r1", "chef", null]), slots: 1 } }), "chef", { state: "working" }],
    ["a turn not queued, queue empty", records({ turns: [turn("r1", "chef")] }), "chef", { state: "working" }],
    [
      "second behind a staff member with one slot",
      records({ turns: [turn("r1", "chef"), turn("r2", "acct")], queue: { runs: q(["r1", "chef", null], ["r2", "acct", null]), slots: 1 } }),
      "acct",
      { state: "waiting", after: "Home Chef", steps: null },
    ],
    [
      "second with two slots",
      records({ turns: [turn("r1", "chef"), turn("r2", "acct")], queue: { runs: q(["r1", "chef", null], ["r2", "acct", null]), slots: 2 } }),
      "acct",
      { state: "working" },
    ],
    [
      "behind a routine",
      records({ turns: [turn("r2", "acct")], queue: { runs: q(["r1", null, "  Weekly   meal plan Routine"], ["r2", "acct", null]), slots: 1 } }),
      "acct",
      { state: "waiting", after: "your Weekly meal plan routine" },
    ],
    [
      "waiting for a tool approval",
      records({ turns: [turn("r2", "acct")], needs: ["r2"], queue: { runs: q(["r1", null, null], ["r2", "acct", null]), slots: 1 } }),
      "acct",
      { state: "needs" },
    ],
    [
      "two turns follow the one earliest in the queue",
      records({
        turns: [turn("late", "chef", { routine: "late" }), turn("early", "chef", { routine: "early" })],
        queue: { runs: q(["x", null, null], ["early", "chef", null], ["late", "chef", null]), slots: 2 },
      }),
      "chef",
      { state: "working", routine: "early" },
    ],
    [
      "another chat",
      records({ turns: [turn("r1", "chef", { conversation: "c9" })] }),
      "chef",
      { otherChat: "c9" },
    ],
    [
      "done 5 s ago",
      records({ ended: [{ staff: "chef", at: now - 5_000, outcome: "done", steps: [], ms: 42_000, routine: null, conversation: null }] }),
      "chef",
      { state: "done", resultLine: "Took 42 seconds" },
    ],
    [
      "stopped 1 s ago",
      records({ ended: [{ staff: "chef", at: now - 1_000, outcome: "stopped", steps: [], ms: 1, routine: null, conversation: null }] }),
      "chef",
      { state: "stopped", resultLine: "Stopped" },
    ],
    [
      "ended 6 s ago is idle again",
      records({ ended: [{ staff: "chef", at: now - 6_000, outcome: "done", steps: [], ms: 1, routine: null, conversation: null }] }),
      "chef",
      { state: "idle" },
    ],
  ])("%s", (_name, recs, staff, want) => {
    expect(cardState(staff, recs, now, "c1", nameOf)).toMatchObject(want);
  });

  it("explains the wait with one slot", () => {
    expect(waitingExplanation(1, "Home Accountant", "Home Chef")).toBe(
      "This computer answers one request at a time. Home Accountant starts as soon as Home Chef finishes.",
    );
    expect(waitingExplanation(3, "X", null)).toBe("This computer answers 3 requests at a time. X starts as soon as the one ahead of it finishes.");
  });
});

describe("panel texts", () => {
  const base = { steps: null, resultLine: null, after: null, routine: null, otherChat: null };
  it.each([
    [{ state: "idle", since: null }, 0, "Ready"],
    [{ state: "working", since: 0 }, 999, "Working"],
    [{ state: "working", since: 0 }, 1_000, "Working for 1 second"],
    [{ state: "waiting", since: 0 }, 59_999, "Waiting for 59 seconds"],
    [{ state: "waiting", since: 0 }, 125_000, "Waiting for 2 minutes"],
    [{ state: "working", since: 0 }, 60_000, "Working for 1 minute"],
    [{ state: "waiting", since: 0, after: "Home Chef" }, 5_000, "Next, after Home Chef"],
    [{ state: "needs", since: 0 }, 0, "Needs your OK in the chat"],
  ] as const)("%j at %d", (card, now, line) => {
    expect(statusLine({ ...base, ...card }, now)).toBe(line);
  });

  it.each([
    [0, "Took under a second"],
    [999, "Took under a second"],
    [1_400, "Took 1 second"],
    [59_400, "Took 59 seconds"],
    [59_600, "Took 1 minute"],
    [179_000, "Took 2 minutes"],
  ])("duration %d", (ms, line) => expect(durationLine(ms)).toBe(line));

  it("names routines once", () => {
    expect(routineText(" Garden  check routine ")).toBe("your Garden check routine");
    expect(routineText("Tally")).toBe("your Tally routine");
  });

  it.each([
    [[], "Staff"],
    [[{ name: "A", state: "working" }], "Staff, A is working"],
    [[{ name: "A", state: "working" }, { name: "B", state: "working" }], "Staff, 2 staff members are working"],
    [[{ name: "A", state: "working" }, { name: "B", state: "needs" }], "Staff, B needs you"],
    [[{ name: "A", state: "needs" }, { name: "B", state: "needs" }], "Staff, 2 staff members need you"],
  ] as const)("view label %j", (cards, label) => expect(staffViewLabel([...cards])).toBe(label));

  it("a member limited to no staff still sees the Builder", () => {
    const agents = [{ id: "builder", name: "Builder" }, { id: "home-chef", name: "Home Chef" }];
    const m = { id: "m", name: "Kid", role: "kid" as const, agents: [] };
    expect(staffShown(agents, m).map((a) => a.id)).toEqual(["builder"]);
    expect(staffShown(agents, { ...m, agents: null })).toHaveLength(2);
  });
});
