// The rules of the Calendars section and the calendar fine print under the
// chat, kept apart from the screen so they are tested without a browser.

export type CalendarAccess = "notDetermined" | "denied" | "restricted" | "writeOnly" | "fullAccess" | "unavailable";

export interface CalendarInfo {
  id: string;
  title: string;
  account: string;
  kind: string;
  color: string | null;
}

export interface Choice {
  id: string;
  name: string;
  enabled: boolean;
}

/** The reply of calendar_state, calendar_request and calendar_save. */
export interface CalendarState {
  access: CalendarAccess;
  calendars: CalendarInfo[];
  choices: Choice[];
}

export type SaveStatus = "none" | "saving" | "saved";

export const NAME_LIMIT = 60;
export const NO_ACCOUNT = "On this computer";

/**
 * One working choice per calendar of this computer, in its order: the stored
 * choice of that id, or an unticked one without a name. Stored choices of
 * calendars that are gone are left out, so the next save drops them.
 */
export function workingChoices(state: CalendarState): Choice[] {
  return state.calendars.map((c) => {
    const stored = state.choices.find((s) => s.id === c.id);
    return stored ? { id: c.id, name: stored.name, enabled: stored.enabled } : { id: c.id, name: "", enabled: false };
  });
}

export interface AccountGroup {
  account: string;
  heading: string;
  calendars: CalendarInfo[];
}

/** The calendars by account, groups in the order their first calendar appears. */
export function accountGroups(calendars: CalendarInfo[]): AccountGroup[] {
  const groups: AccountGroup[] = [];
  for (const c of calendars) {
    let group = groups.find((g) => g.account === c.account);
    if (!group) {
      group = { account: c.account, heading: c.account === "" ? NO_ACCOUNT : c.account, calendars: [] };
      groups.push(group);
    }
    group.calendars.push(c);
  }
  return groups;
}

/** The stored name of a calendar; an absent stored choice counts as no name. */
function storedName(state: CalendarState, id: string): string {
  return state.choices.find((s) => s.id === id)?.name ?? "";
}

/** Whether some working name, trimmed, differs from the stored name of its calendar. */
export function namesDiffer(state: CalendarState, working: Choice[]): boolean {
  return working.some((w) => w.name.trim() !== storedName(state, w.id));
}

/** The status line under the calendars. */
export function statusLine(status: SaveStatus, state: CalendarState, working: Choice[]): string {
  if (status === "saving") return "Saving…";
  if (namesDiffer(state, working)) return "A name is saved when you leave its box.";
  if (status === "saved") return "Saved.";
  return "";
}

const SETTING_HINT =
  " To change that, write fullAccess into the file named access in Tovrin's calendar folder (~/.local/share/tovrin-calendar), as the README's Calendars on Linux describes.";

/** The text of the card for an access that does not let Tovrin read calendars. */
export function refusedText(access: "denied" | "restricted" | "writeOnly"): string {
  if (access === "restricted") return "A setting on this computer does not let apps read calendars.";
  if (access === "writeOnly") return `This computer lets Tovrin add events but not read them.${SETTING_HINT}`;
  return `Tovrin is not allowed to read calendars.${SETTING_HINT}`;
}

/** The calendar is in use: full access and a ticked calendar, or the tool servers on. */
export function calendarInUse(state: CalendarState | null, mcpEnabled: boolean): boolean {
  if (mcpEnabled) return true;
  return state !== null && state.access === "fullAccess" && state.choices.some((c) => c.enabled);
}
