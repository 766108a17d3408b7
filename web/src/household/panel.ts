// What the title bar's Staff view button and the rest of the page read of
// the Household panel: the widget registry, the run records, each staff
// card's state and the staff the current member sees. The panel's own
// rules (the stored choices, the order, what it shows, the card texts) are
// in panelRules.ts, with the panel.

import { useSyncExternalStore, type ComponentType } from "react";
import type { EngineQueue, HouseholdMember, StaffMember } from "../lib/types";
import { plural } from "../lib/helpers";

export type PanelMode = "none" | "staff" | "system" | "both";

export interface PanelChoices {
  mode: PanelMode;
  hidden: string[];
  order: string[];
}

export const STAFF_VIEW_ID = "staff";
export const ENDED_SHOWN_MS = 6_000;

// ---- the widget registry ----

export interface PanelWidget {
  id: string;
  title: string;
  component: ComponentType<{ collapsed: boolean }>;
}

let widgets: PanelWidget[] = [];
const widgetSubscribers = new Set<() => void>();

function widgetsChanged(): void {
  for (const fn of widgetSubscribers) fn();
}

export function registerPanelWidget(widget: PanelWidget): () => void {
  if (widget.id === STAFF_VIEW_ID) {
    throw new Error(`"${STAFF_VIEW_ID}" is the Staff view's own id; a system widget needs another.`);
  }
  const at = widgets.findIndex((w) => w.id === widget.id);
  widgets = at >= 0 ? widgets.map((w, i) => (i === at ? widget : w)) : [...widgets, widget];
  widgetsChanged();
  return () => {
    const before = widgets.length;
    widgets = widgets.filter((w) => w !== widget);
    if (widgets.length !== before) widgetsChanged();
  };
}

export function subscribePanelWidgets(fn: () => void): () => void {
  widgetSubscribers.add(fn);
  return () => widgetSubscribers.delete(fn);
}

export function panelWidgetList(): PanelWidget[] {
  return widgets;
}

/** The registered widgets, drawn again when one comes or goes. */
export function usePanelWidgets(): PanelWidget[] {
  return useSyncExternalStore(subscribePanelWidgets, panelWidgetList);
}

// ---- run records and card state ----

export interface Step {
  key: string;
  state: string;
  text: string;
}

export interface Turn {
  run: string;
  staff: string | null;
  startedAt: number;
  steps: Step[];
  routine: string | null;
  conversation: string | null;
}

export interface Ended {
  staff: string;
  at: number;
  outcome: "done" | "stopped";
  steps: Step[];
  ms: number;
  routine: string | null;
  conversation: string | null;
}

export interface RunRecords {
  turns: Turn[];
  ended: Ended[];
  queue: EngineQueue;
  /** Run ids waiting for a tool approval. */
  needs: string[];
}

export type CardStateName = "idle" | "working" | "waiting" | "needs" | "done" | "stopped";

export interface CardState {
  state: CardStateName;
  since: number | null;
  steps: Step[] | null;
  resultLine: string | null;
  after: string | null;
  routine: string | null;
  otherChat: string | null;
}

/** "your {name} routine", the name tidied and a trailing "routine" not doubled. */
export function routineText(name: string): string {
  const tidy = name.trim().replace(/\s+/g, " ").replace(/\s*\broutine$/i, "");
  return `your ${tidy} routine`;
}

export function durationLine(ms: number): string {
  if (ms < 1000) return "Took under a second";
  const seconds = Math.round(ms / 1000);
  if (seconds < 60) return `Took ${plural(seconds, "second")}`;
  const minutes = Math.floor(seconds / 60);
  return `Took ${plural(minutes, "minute")}`;
}

export function cardState(
  staffId: string,
  records: RunRecords,
  now: number,
  chatOnScreen: string | null,
  nameOf: (id: string) => string | undefined,
): CardState {
  const runs = records.queue.runs;
  const position = (t: Turn) => {
    const at = runs.findIndex((r) => r.run === t.run);
    return at < 0 ? runs.length : at;
  };
  const mine = records.turns.filter((t) => t.staff === staffId);
  const idle: CardState = { state: "idle", since: null, steps: null, resultLine: null, after: null, routine: null, otherChat: null };
  if (mine.length > 0) {
    const turn = mine.reduce((best, t) => (position(t) < position(best) ? t : best));
    const at = position(turn);
    const waiting = !records.needs.includes(turn.run) && at >= Math.max(1, records.queue.slots);
    const state: CardStateName = records.needs.includes(turn.run) ? "needs" : waiting ? "waiting" : "working";
    let after: string | null = null;
    if (state === "waiting" && at > 0) {
      const ahead = runs[at - 1]!;
      const name = ahead.staff ? nameOf(ahead.staff) : undefined;
      after = name ?? (ahead.routine ? routineText(ahead.routine) : null);
    }
    return {
      state,
      since: turn.startedAt,
      steps: state === "waiting" ? null : turn.steps,
      resultLine: null,
      after,
      routine: turn.routine,
      otherChat: turn.conversation !== null && turn.conversation !== chatOnScreen ? turn.conversation : null,
    };
  }
  const ended = records.ended.find((e) => e.staff === staffId);
  if (ended && now - ended.at < ENDED_SHOWN_MS) {
    return {
      ...idle,
      state: ended.outcome,
      since: ended.at,
      steps: ended.steps,
      resultLine: ended.outcome === "stopped" ? "Stopped" : durationLine(ended.ms),
      routine: ended.routine,
    };
  }
  return idle;
}

export function staffViewLabel(cards: { name: string; state: CardStateName }[]): string {
  const needing = cards.filter((c) => c.state === "needs");
  if (needing.length === 1) return `Staff, ${needing[0]!.name} needs you`;
  if (needing.length > 1) return `Staff, ${needing.length} staff members need you`;
  const working = cards.filter((c) => c.state === "working");
  if (working.length === 1) return `Staff, ${working[0]!.name} is working`;
  if (working.length > 1) return `Staff, ${working.length} staff members are working`;
  return "Staff";
}

export const BUILDER_ID = "builder";

/** The staff the current household member sees: all, or theirs plus the Builder. */
export function staffShown(agents: StaffMember[], member: HouseholdMember | null): StaffMember[] {
  const ids = member?.agents;
  if (!ids) return agents;
  return agents.filter((a) => a.id === BUILDER_ID || ids.includes(a.id));
}
