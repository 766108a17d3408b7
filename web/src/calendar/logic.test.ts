import { accountGroups, calendarInUse, workingChoices, type CalendarState } from "./logic";

const cal = (id: string, account: string) => ({ id, title: id, account, kind: "local", color: null });

describe("calendar rules", () => {
  it("groups calendars by account in the order of their first calendar", () => {
    const groups = accountGroups([cal("a", "Work"), cal("b", ""), cal("c", "Work"), cal("d", "Home")]);
    expect(groups.map((g) => [g.heading, g.calendars.map((c) => c.id)])).toEqual([
      ["Work", ["a", "c"]],
      ["On this computer", ["b"]],
      ["Home", ["d"]],
    ]);
  });

  it("keeps one working choice per calendar of this computer", () => {
    const state: CalendarState = {
      access: "fullAccess",
      calendars: [cal("a", ""), cal("b", "")],
      choices: [{ id: "gone", name: "x", enabled: true }, { id: "b", name: "Us", enabled: true }],
    };
    expect(workingChoices(state)).toEqual([
      { id: "a", name: "", enabled: false },
      { id: "b", name: "Us", enabled: true },
    ]);
  });

  it.each([
    ["fullAccess", true, false, true],
    ["fullAccess", false, false, false],
    ["denied", true, false, false],
    ["denied", false, true, true],
  ] as const)("access %s, a ticked calendar %s, tool servers %s: in use %s", (access, ticked, mcp, inUse) => {
    const state: CalendarState = { access, calendars: [], choices: [{ id: "a", name: "", enabled: ticked }] };
    expect(calendarInUse(state, mcp)).toBe(inUse);
  });

  it("counts a failed state as not in use unless the tool servers are on", () => {
    expect(calendarInUse(null, false)).toBe(false);
    expect(calendarInUse(null, true)).toBe(true);
  });
});
