// The rules of the routines screens: the record as the page keeps it, the
// cadence and status wording, saving an edit and the starter routines setup
// adds. The sidebar row's line and dot are drawn on the first screen, so they
// live apart (./row).

import type { Routine } from "../lib/types";

/** One routine as "Routines/routines.json" holds it, in the file's field order. */
export type RoutineRecord = {
  id: string;
  name: string;
  enabled: boolean;
  cadence: string;
  time: string;
  weekday: number;
  agentId: string | null;
  prompt: string;
  lastRun: number | null;
  lastStatus: string;
};

/** A tool a run left out because it needed the household's OK. */
export type SkippedTool = { server: string; tool: string; lowRisk: boolean };

/** One run of a routine as `routine_history` answers it. */
export type RunRecord = {
  startedMs: number;
  ms: number;
  ok: boolean;
  status: string;
  output: string | null;
  trigger: string;
  skipped: SkippedTool[];
};

export const WEEKDAYS = ["Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"];

const text = (v: unknown): string => (typeof v === "string" ? v : "");
const whole = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);

/**
 * A list entry read for showing and editing: every field the file leaves out
 * takes the reader's default. Keys the page does not know are kept, so a save
 * carries them back.
 */
export function asRoutine(r: Routine): RoutineRecord {
  return {
    ...r,
    id: r.id,
    name: text(r.name),
    enabled: r.enabled === true,
    cadence: text(r.cadence),
    time: text(r.time),
    weekday: whole(r.weekday) ?? 0,
    agentId: typeof r.agentId === "string" ? r.agentId : null,
    prompt: text(r.prompt),
    lastRun: whole(r.lastRun),
    lastStatus: text(r.lastStatus),
  };
}

/** A new routine: it first runs at its next scheduled moment, since it counts as run at its creation. */
export function newRoutine(now: number): RoutineRecord {
  return {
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
  };
}

/** The card's line for how often a routine runs. */
export function cadenceText(r: Pick<RoutineRecord, "cadence" | "time" | "weekday">): string {
  if (r.cadence === "hourly") return "Every hour";
  if (r.cadence === "daily") return `Every day at ${r.time}`;
  const day = Number.isInteger(r.weekday) && r.weekday >= 0 && r.weekday <= 6 ? WEEKDAYS[r.weekday] : "Sunday";
  return `Every ${day} at ${r.time}`;
}

const WRITE_FAILED = "failed: could not write the output. ";

/** A stored or returned status as the household reads it. */
export function statusText(status: string): string {
  switch (status) {
    case "ok":
      return "Done";
    case "waiting: the engine is off":
      return "Waiting for the AI to be on";
    case "skipped: the engine is off":
      return "Skipped because the AI was off";
    case "skipped: another routine is running":
      return "Skipped because another routine was running";
    case "stopped part way":
      return "Stopped early, with part of the answer saved";
    case "failed: Tovrin hit an internal error running this routine":
      return "Failed because of a problem inside Tovrin";
  }
  if (status.startsWith(WRITE_FAILED)) return `Failed because Tovrin could not save the result. ${status.slice(WRITE_FAILED.length)}`;
  if (status.startsWith("failed: ")) return `Failed. ${status.slice("failed: ".length)}`;
  return status;
}

const collator = new Intl.Collator();

/**
 * The list after saving an edited routine: one already in the list keeps its
 * stored last run and status and takes its place; a new one is added; then
 * the list is sorted by name.
 */
export function saveEdited(list: RoutineRecord[], edited: RoutineRecord): RoutineRecord[] {
  const stored = list.find((r) => r.id === edited.id);
  const next = stored
    ? list.map((r) => (r.id === edited.id ? { ...edited, lastRun: stored.lastRun, lastStatus: stored.lastStatus } : r))
    : [...list, edited];
  return [...next].sort((a, b) => collator.compare(a.name, b.name));
}

/** The text of "Routines/routines.json" for a list. */
export function routinesFileText(list: Routine[]): string {
  return JSON.stringify({ routines: list }, null, 2);
}

/** Whether the editor may save: a name and a prompt that are more than blanks. */
export function canSave(r: Pick<RoutineRecord, "name" | "prompt">): boolean {
  return r.name.trim() !== "" && r.prompt.trim() !== "";
}

/** A past run's line: start, status, length in seconds, and whether it was run by hand. */
export function runLine(run: RunRecord, when: (ms: number) => string = localDateTime): string {
  const status = run.ok ? "Done" : statusText(run.status);
  const line = `${when(run.startedMs)} · ${status} · ${Math.round(run.ms / 1000)}s`;
  return run.trigger === "manual" ? `${line} · run by hand` : line;
}

export function localDateTime(ms: number): string {
  return new Date(ms).toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" });
}

/** A card's middle line: cadence, staff member, last run and status. */
export function cardLine(r: RoutineRecord, staffName: (id: string) => string | undefined, when: (ms: number) => string = localDateTime): string {
  const staff = r.agentId === null ? "no staff member" : (staffName(r.agentId) ?? r.agentId);
  let line = `${cadenceText(r)} · ${staff}`;
  if (r.lastRun !== null) line += ` · last run ${when(r.lastRun)}`;
  if (r.lastStatus !== "") line += ` · ${statusText(r.lastStatus)}`;
  return line;
}

// ---- the starter routines of first-run setup ----

type Starter = Pick<RoutineRecord, "id" | "name" | "weekday" | "time" | "agentId" | "prompt">;

const TIDY: Omit<Starter, "agentId"> = {
  id: "brain-tidy",
  name: "Weekly tidy-up of the household file",
  weekday: 0,
  time: "20:00",
  prompt:
    "Tidy up the household notes: write the clean, current version of household.md as Markdown. Keep every fact that still matters; mark anything unclear with (check).",
};

const BY_FOCUS: [string, Starter][] = [
  [
    "meals",
    {
      id: "meal-plan",
      name: "Monday meal plan",
      weekday: 1,
      time: "08:00",
      agentId: "home-chef",
      prompt:
        "Plan dinners for this week from my recipes, one line each, then a grocery list grouped by aisle. Name the recipe file for every dinner.",
    },
  ],
  [
    "money",
    {
      id: "receipts-tally",
      name: "Friday receipts tally",
      weekday: 5,
      time: "17:00",
      agentId: "home-accountant",
      prompt: "Total this week's receipts by category, show the arithmetic, and list anything that looks unusual or duplicated.",
    },
  ],
  [
    "garden",
    {
      id: "garden-week",
      name: "Sunday garden check",
      weekday: 0,
      time: "09:00",
      agentId: "garden-lawn",
      prompt: "From my garden notes, list what needs watering, feeding or planting this week, and anything coming up next week.",
    },
  ],
];

const weekly = (s: Starter, now: number): RoutineRecord => ({
  id: s.id,
  name: s.name,
  enabled: true,
  cadence: "weekly",
  time: s.time,
  weekday: s.weekday,
  agentId: s.agentId,
  prompt: s.prompt,
  lastRun: now,
  lastStatus: "",
});

/**
 * The routines setup adds: the weekly tidy when an Archivist is at hand, then,
 * with the weekly routines asked for, one for each matching focus.
 */
export function starterRoutines(focus: string[], archivist: string | null, addWeekly: boolean, now: number): RoutineRecord[] {
  const out: RoutineRecord[] = [];
  if (archivist) out.push(weekly({ ...TIDY, agentId: archivist }, now));
  if (addWeekly) for (const [area, s] of BY_FOCUS) if (focus.includes(area)) out.push(weekly(s, now));
  return out;
}

/** The list with the starters whose ids it lacks appended, unsorted; null when none is new. */
export function withStarters<T extends { id: string }>(list: T[], starters: T[]): T[] | null {
  const fresh = starters.filter((s) => !list.some((r) => r.id === s.id));
  return fresh.length > 0 ? [...list, ...fresh] : null;
}
