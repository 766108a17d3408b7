// What the memory screens work out from the memory commands and files: the
// plain form of a line, where a proposal goes and where a line was kept, the
// kept and failure notices, the waiting and seen counts, the two lists of
// kept lines, the tidy's notices and status line, and the Move in file.

import { fillMeterState } from "../lib/frame";

// ---- proposals ----

export type MemoryPlace = "House" | "Memory" | "Setup" | { Folder: string };

export interface Proposal {
  id: string;
  text: string;
  destination: MemoryPlace;
  supersedes: string[];
  valid_on: string | null;
  reason: string | null;
  made_ms: number;
  which: string[];
  which_in: MemoryPlace[];
  health: boolean;
}

export interface Approval {
  id: string;
  wrote_to: string;
  line: string;
  logged: string[];
}

export type Outcome =
  | { kind: "kept"; where: string; logged: number }
  | { kind: "skipped"; proposal: Proposal };

/** A memory line as shown: trimmed, without its bullet and its leading date stamp. */
export function plainForm(line: string): string {
  return line
    .trim()
    .replace(/^[-*](?=[ \t[]|$)[ \t]*/, "")
    .replace(/^\[\d{4}-\d{2}-\d{2}\][ \t]*/, "")
    .trim();
}

export function placeText(place: MemoryPlace): string {
  if (place === "House") return "added to Always in mind";
  if (place === "Memory" || place === "Setup") return "looked up when needed";
  return `kept in ${place.Folder}`;
}

function daysIn(year: number, month: number): number {
  return new Date(year, month, 0).getDate();
}

/** "True since" and the date in the locale's long form, or null for anything but a real date. */
export function trueSince(validOn: string | null | undefined, locale?: string): string | null {
  const m = /^(\d{4})-(\d{2})(?:-(\d{2}))?$/.exec((validOn ?? "").trim());
  if (!m) return null;
  const year = Number(m[1]);
  const month = Number(m[2]);
  if (month < 1 || month > 12) return null;
  if (m[3] === undefined) {
    const when = new Date(year, month - 1, 1).toLocaleDateString(locale, { year: "numeric", month: "long" });
    return `True since ${when}`;
  }
  const day = Number(m[3]);
  if (day < 1 || day > daysIn(year, month)) return null;
  const when = new Date(year, month - 1, day).toLocaleDateString(locale, { year: "numeric", month: "long", day: "numeric" });
  return `True since ${when}`;
}

export function descriptionLine(p: Pick<Proposal, "destination" | "valid_on">, locale?: string): string {
  const since = trueSince(p.valid_on, locale);
  return `Will be ${placeText(p.destination)}${since ? ` · ${since}` : ""}`;
}

/** The list a kept line went to, from the approval's `wrote_to`. */
export function keptWhere(wroteTo: string): string {
  if (wroteTo === "HOUSE.md") return "Always in mind";
  if (wroteTo.startsWith("Memory/")) return "Looked up when needed";
  return wroteTo.endsWith("/NOTES.md") ? wroteTo.slice(0, -"/NOTES.md".length) : wroteTo;
}

export function keptNotice(where: string, logged: number): string {
  if (logged === 0) return `Kept in ${where}.`;
  if (logged === 1) return `Kept in ${where}, and moved the old line to your Memory log.`;
  return `Kept in ${where}, and moved ${logged} old lines to your Memory log.`;
}

/** The list a kept line is lit in, or null for a folder's notes. */
export function litList(wroteTo: string): "house" | "memory" | null {
  if (wroteTo === "HOUSE.md") return "house";
  if (wroteTo.startsWith("Memory/")) return "memory";
  return null;
}

/** Remember It sends replace true for a merge of several lines, else the box's state. */
export function replaceFor(p: Pick<Proposal, "supersedes">, ticked: boolean): boolean {
  return p.supersedes.length > 1 ? true : ticked;
}

export const isQuestion = (p: Pick<Proposal, "which">) => p.which.length === 2;

// The waiting and seen counts live in seen.ts (the page root reads them).
export { announcement, isUnseen, parseSeen, SEEN_KEY, seenAfterLoad } from "./seen";

// ---- the kept lines ----

/** Always in mind: HOUSE.md's lines in their plain form, headings and blanks left out. */
export function houseLines(text: string): string[] {
  return text
    .split("\n")
    .map((l) => l.trim())
    .filter((l) => l !== "" && !l.startsWith("#"))
    .map(plainForm)
    .filter((l) => l !== "");
}

const STARTERS = ["Things you asked Tovrin to remember", "Written by Tovrin's first-run setup"];
const PLACEHOLDERS = new Set(["(nothing picked yet)", "(nothing written yet)", "(not described yet)"]);
const BULLET = /^[-*][ \t]+\S/;

/** Looked up when needed: one memory file's lines; only its bullets when it has any. */
export function lookedUpLines(text: string): string[] {
  let lines = text
    .split("\n")
    .map((l) => l.trim())
    .filter((l) => l !== "" && !l.startsWith("#") && !STARTERS.some((s) => l.startsWith(s)));
  if (lines.some((l) => BULLET.test(l))) lines = lines.filter((l) => BULLET.test(l));
  return lines.map(plainForm).filter((l) => l !== "" && !PLACEHOLDERS.has(l));
}

export interface ListEntry {
  path: string;
  name: string;
  is_dir: boolean;
}

const MEMORY_TEXT = /\.(md|txt)$/i;

/** The files of Looked up when needed: memory.md first, the rest by name, LOG.md left out. */
export function lookedUpFiles(entries: ListEntry[]): string[] {
  const files = entries
    .filter((e) => !e.is_dir && e.path === `Memory/${e.name}` && MEMORY_TEXT.test(e.name) && e.name !== "LOG.md")
    .map((e) => e.path)
    .filter((p) => p !== "Memory/memory.md")
    .sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  return ["Memory/memory.md", ...files];
}

// ---- Workshop > Memory files ----

export interface MemoryFileRow {
  rel: string;
  title: string;
  status: string;
  sentence: string;
  readOnly: boolean;
}

const LOOKED_UP_SENTENCE = "Tovrin looks these lines up when a question is about them. You can also see them in Household > Memory.";

export function memoryFileRows(entries: ListEntry[]): MemoryFileRow[] {
  const names = new Set(entries.filter((e) => !e.is_dir && e.path === `Memory/${e.name}`).map((e) => e.name));
  const rows: MemoryFileRow[] = [
    {
      rel: "HOUSE.md",
      title: "Always in mind",
      status: "HOUSE.md · read at the start of every chat",
      sentence:
        "Tovrin reads this file at the start of every chat. It is about the people who live here, not the map of your home. You can also see its lines in Household > Memory.",
      readOnly: false,
    },
    { rel: "Memory/memory.md", title: "Looked up when needed", status: "memory.md · what Remember adds", sentence: LOOKED_UP_SENTENCE, readOnly: false },
  ];
  if (names.has("household.md")) {
    rows.push({
      rel: "Memory/household.md",
      title: "From setup",
      status: "household.md · looked up when needed",
      sentence:
        "Setup wrote this from what you told Tovrin when you started. Tovrin looks it up when a question is about it. To have Tovrin keep a line always in mind, add it to HOUSE.md.",
      readOnly: false,
    });
  }
  const others = [...names]
    .filter((n) => MEMORY_TEXT.test(n) && !["memory.md", "household.md", "LOG.md"].includes(n))
    .sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  for (const n of others) rows.push({ rel: `Memory/${n}`, title: n, status: "looked up when needed", sentence: LOOKED_UP_SENTENCE, readOnly: false });
  if (names.has("LOG.md")) {
    rows.push({
      rel: "Memory/LOG.md",
      title: "Memory log",
      status: "LOG.md · never read in chat",
      sentence: "Lines that Tidy Up or a newer fact replaced are kept here. Nothing here is read in chat, and nothing is deleted.",
      readOnly: true,
    });
  }
  return rows;
}

// ---- the meter ----

export interface MeterText {
  level: "ok" | "near" | "over";
  text: string;
  extra: string | null;
  /** Filled part of the bar, in percent. */
  fill: number;
  /** Where the budget lies on an over-full bar, in percent. */
  mark: number | null;
  spoken: string;
}

export function meterText(used: number, budget: number): MeterText {
  return fillMeterState(used, budget, (u, b) => `${u} of ${b} characters used.`);
}

// ---- the tidy ----

export function tidyNotice(queued: number, failed: number): string {
  const found =
    queued === 0
      ? failed > 0
        ? ""
        : "Tovrin found nothing to tidy."
      : queued === 1
        ? "Found one thing to tidy. It is in the list. Nothing has changed yet."
        : `Found ${queued} things to tidy. They are in the list. Nothing has changed yet.`;
  const failedText =
    failed === 0 ? "" : failed === 1 ? "Could not check 1 group. Try Tidy Up again." : `Could not check ${failed} groups. Try Tidy Up again.`;
  return [found, failedText].filter((t) => t !== "").join(" ");
}

export interface TidyState {
  every: string;
  last_run_ms: number | null;
  last_status: string;
  queued: number;
}

export function tidyStatusLine(state: TidyState, every: string, locale?: string): string {
  if (every === "off") return "Tovrin will look only when you press Tidy Up.";
  const status = state.last_status ?? "";
  if (status === "waiting: the engine is off") return "Tovrin is waiting for the AI to be on.";
  if (status === "waiting: another computer's AI is in use") return "Tovrin waits while you use another computer's AI, and Tidy Up still works.";
  if (status.startsWith("waiting: ")) return `Tovrin is waiting. ${status.slice("waiting: ".length)}`;
  if (state.last_run_ms === null || status === "") return "Tovrin has not looked yet.";
  const day = new Date(state.last_run_ms).toLocaleDateString(locale, { month: "short", day: "numeric" });
  if (status === "nothing new since the last tidy") return `Tovrin last looked on ${day} and found nothing new.`;
  if (state.queued === 0) return `Tovrin last looked on ${day} and found nothing to tidy.`;
  if (state.queued === 1) return `Tovrin last looked on ${day} and found one thing to tidy.`;
  return `Tovrin last looked on ${day} and found ${state.queued} things to tidy.`;
}

export function tidySavedNotice(every: string): string {
  if (every === "off") return "Tovrin will look only when you press Tidy Up.";
  return every === "nightly" ? "Tovrin will look for things to tidy every night." : "Tovrin will look for things to tidy every Sunday.";
}

export function tidyTip(every: string): string {
  if (every === "off") return "Tovrin looks only when you press Tidy Up. It only suggests changes, and nothing changes until you say yes.";
  const when = every === "nightly" ? "every night" : "every Sunday";
  return `Tovrin looks for things to tidy ${when} at 3 a.m., or when the AI on this computer is next on. It only suggests changes, and nothing changes until you say yes.`;
}

// ---- Move in ----

export function sourceSlug(source: string): string {
  return source.toLowerCase().replace(/[^a-z0-9]+/g, "-").replace(/^-+|-+$/g, "");
}

/** Today's date in UTC as YYYY-MM-DD. */
export function utcDay(now: Date = new Date()): string {
  return now.toISOString().slice(0, 10);
}

/** The file a move-in is saved as: the first free name, counting from 2. */
export function moveInFileName(source: string, day: string, taken: Iterable<string>): string {
  const name = `moved-in-from-${sourceSlug(source)}-${day}`;
  const used = new Set([...taken].map((t) => t.toLowerCase()));
  if (!used.has(`${name}.md`)) return `${name}.md`;
  for (let n = 2; ; n++) if (!used.has(`${name}-${n}.md`)) return `${name}-${n}.md`;
}

export function moveInText(source: string, day: string, userName: string | null | undefined, reply: string): string {
  const who = userName && userName.trim() !== "" ? userName : "the user";
  return `# Moved in from ${source} on ${day}\n\nPasted from ${source} by ${who}. Edit or delete lines freely.\n\n${reply.trim()}\n`;
}
