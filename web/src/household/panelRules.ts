// The Household panel's own rules: the stored choices, the widget order,
// what the panel shows, and the texts of the staff cards.

import type { StaffMember } from "../lib/types";
import { cardState, STAFF_VIEW_ID, type CardState, type CardStateName, type PanelChoices, type PanelMode, type RunRecords } from "./panel";

export const CHOICES_KEY = "tovrin-panel-choices";

const MODES: PanelMode[] = ["none", "staff", "system", "both"];

export function defaultChoices(): PanelChoices {
  return { mode: "staff", hidden: [], order: [] };
}

/** Stored text to choices; anything unreadable gives the defaults. */
export function readPanelChoices(text: string | null): PanelChoices {
  if (text === null) return defaultChoices();
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return defaultChoices();
  }
  if (!value || typeof value !== "object" || Array.isArray(value)) return defaultChoices();
  const v = value as Record<string, unknown>;
  const texts = (x: unknown) => (Array.isArray(x) ? x.filter((e): e is string => typeof e === "string") : []);
  return {
    mode: MODES.includes(v.mode as PanelMode) ? (v.mode as PanelMode) : "staff",
    hidden: texts(v.hidden),
    order: texts(v.order),
  };
}

/** The ids in the household's order, then the others in their natural order. */
export function widgetOrder(order: string[], existing: string[]): string[] {
  const out: string[] = [];
  for (const id of order) if (existing.includes(id) && !out.includes(id)) out.push(id);
  for (const id of existing) if (!out.includes(id)) out.push(id);
  return out;
}

export type PanelKind = "none" | "staff" | "system" | "both";

/** What the panel shows, given the choices and the system widget ids there are. */
export function panelShows(choices: PanelChoices, systemIds: string[]): { kind: PanelKind; items: string[] } {
  if (choices.mode === "none") return { kind: "none", items: [] };
  if (choices.mode === "staff") return { kind: "staff", items: [STAFF_VIEW_ID] };
  const ordered = widgetOrder(choices.order, [STAFF_VIEW_ID, ...systemIds]).filter((id) => !choices.hidden.includes(id));
  const systems = ordered.filter((id) => id !== STAFF_VIEW_ID);
  if (systems.length === 0) return { kind: "staff", items: [STAFF_VIEW_ID] };
  if (choices.mode === "system") return { kind: "system", items: systems };
  return { kind: ordered.includes(STAFF_VIEW_ID) ? "both" : "system", items: ordered };
}

function forHowLong(ms: number): string {
  const seconds = Math.floor(ms / 1000);
  if (seconds < 1) return "";
  if (seconds < 60) return ` for ${seconds} ${seconds === 1 ? "second" : "seconds"}`;
  const minutes = Math.floor(seconds / 60);
  return ` for ${minutes} ${minutes === 1 ? "minute" : "minutes"}`;
}

export function statusLine(card: CardState, now: number): string {
  const age = card.since === null ? 0 : now - card.since;
  switch (card.state) {
    case "idle":
      return "Ready";
    case "working":
      return `Working${forHowLong(age)}`;
    case "waiting":
      return card.after ? `Next, after ${card.after}` : `Waiting${forHowLong(age)}`;
    case "needs":
      return "Needs your OK in the chat";
    case "done":
      return "Done";
    case "stopped":
      return "Stopped";
  }
}

export const STATE_WORDS: Record<CardStateName, string> = {
  idle: "ready",
  working: "working",
  waiting: "waiting its turn",
  needs: "needs you",
  done: "done",
  stopped: "stopped",
};

export function waitingExplanation(slots: number, name: string, after: string | null): string {
  const first = slots <= 1 ? "This computer answers one request at a time." : `This computer answers ${slots} requests at a time.`;
  return after
    ? `${first} ${name} starts as soon as ${after} finishes.`
    : `${first} ${name} starts as soon as the one ahead of it finishes.`;
}

export function staffNeeding(shown: StaffMember[], records: RunRecords, now = Date.now()): number {
  return shown.filter((a) => cardState(a.id, records, now, null, () => undefined).state === "needs").length;
}
