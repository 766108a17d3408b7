// The Household panel's own rules: the texts of the staff cards. The stored
// choices and what the panel shows are in panelChoices.ts.

import type { StaffMember } from "../lib/types";
import { cardState, type CardState, type CardStateName, type RunRecords } from "./panel";
import { plural } from "../lib/helpers";

function forHowLong(ms: number): string {
  const seconds = Math.floor(ms / 1000);
  if (seconds < 1) return "";
  if (seconds < 60) return ` for ${plural(seconds, "second")}`;
  const minutes = Math.floor(seconds / 60);
  return ` for ${plural(minutes, "minute")}`;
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
