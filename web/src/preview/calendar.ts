// Preview branches for calendar access: four demo calendars, access not yet
// decided until it is requested, and the household's choices kept in memory.
// With mockTinyTools the access is full and one calendar is chosen.

import type { CalendarState, Choice } from "../calendar/logic";
import { addPreviewBranches, fail, sleep, switchOn } from "./backend";

const CALENDARS: CalendarState["calendars"] = [
  { id: "demo-family", title: "Family", account: "iCloud", kind: "icloud", color: "#e5484d" },
  { id: "demo-school", title: "School", account: "iCloud", kind: "icloud", color: "#3e63dd" },
  { id: "demo-work", title: "Work", account: "work.example", kind: "caldav", color: "#7c5cff" },
  { id: "demo-birthdays", title: "Birthdays", account: "", kind: "birthdays", color: null },
];

const tiny = switchOn("mockTinyTools");
let access: CalendarState["access"] = tiny ? "fullAccess" : "notDetermined";
let choices: Choice[] = tiny ? [{ id: "demo-family", name: "", enabled: true }] : [];

function state(): CalendarState {
  return {
    access,
    calendars: access === "fullAccess" ? structuredClone(CALENDARS) : [],
    choices: structuredClone(choices),
  };
}

/** As the backend stores them: ids not only white space, the first of each id, names trimmed and cut to 60. */
function cleaned(list: unknown): Choice[] {
  if (!Array.isArray(list)) fail("invalid args `choices` for command `calendar_save`: not a list");
  const out: Choice[] = [];
  for (const raw of list as Record<string, unknown>[]) {
    if (typeof raw?.id !== "string") fail("invalid args `choices` for command `calendar_save`: a choice needs an id");
    const id = raw.id as string;
    if (id.trim() === "" || out.some((c) => c.id === id)) continue;
    const name = Array.from(String(raw.name ?? "").trim()).slice(0, 60).join("");
    out.push({ id, name, enabled: raw.enabled === true });
  }
  return out;
}

addPreviewBranches({
  calendar_state: () => state(),
  calendar_request: async () => {
    await sleep(400);
    if (access === "notDetermined") access = "fullAccess";
    return state();
  },
  calendar_save: async (args) => {
    choices = cleaned(args.choices);
    await sleep(150);
    return state();
  },
});
