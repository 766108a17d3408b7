// The run records the Household panel draws from, kept for the page's life:
// each turn in flight, each staff member's last ended turn, and the runs
// waiting for a tool approval. The chat adds and ends its own turns; runs the
// backend starts (routines and the like) arrive as events.

import { useEffect, useState, useSyncExternalStore } from "react";
import { useEngine } from "../engine/context";
import { subscribe } from "../lib/bridge";
import type { ChatStep } from "../lib/types";
import { ENDED_SHOWN_MS, type Ended, type RunRecords, type Step, type Turn } from "./panel";

type Local = Omit<RunRecords, "queue">;

let records: Local = { turns: [], ended: [], needs: [] };
const subscribers = new Set<() => void>();
let listening = false;

function update(fn: (r: Local) => Local): void {
  records = fn(records);
  for (const s of subscribers) s();
}

export function addTurn(turn: Omit<Turn, "steps" | "startedAt"> & { startedAt?: number }): void {
  update((r) => ({
    ...r,
    turns: [...r.turns.filter((t) => t.run !== turn.run), { steps: [], startedAt: Date.now(), ...turn }],
  }));
}

export function endTurn(run: string, outcome: string, ms?: number): void {
  update((r) => {
    const turn = r.turns.find((t) => t.run === run);
    const turns = r.turns.filter((t) => t.run !== run);
    const needs = r.needs.filter((n) => n !== run);
    if (!turn || !turn.staff || (outcome !== "done" && outcome !== "stopped")) return { ...r, turns, needs };
    const ended: Ended = {
      staff: turn.staff,
      at: Date.now(),
      outcome,
      steps: turn.steps,
      ms: ms ?? Date.now() - turn.startedAt,
      routine: turn.routine,
      conversation: turn.conversation,
    };
    return { turns, needs, ended: [...r.ended.filter((e) => e.staff !== turn.staff), ended] };
  });
}

function addStep(step: ChatStep): void {
  if (!step.run) return;
  update((r) => ({
    ...r,
    turns: r.turns.map((t) => {
      if (t.run !== step.run) return t;
      const s: Step = { key: step.key, state: step.state, text: step.text };
      const at = t.steps.findIndex((x) => x.key === s.key);
      const steps = at >= 0 ? t.steps.map((x, i) => (i === at ? s : x)) : [...t.steps, s];
      // A household question handed to a staff member shows on that member's card.
      return { ...t, steps, staff: t.staff ?? step.staff ?? null };
    }),
  }));
}

function setNeeds(run: unknown, on: boolean): void {
  if (typeof run !== "string") return;
  update((r) => ({ ...r, needs: on ? [...r.needs.filter((n) => n !== run), run] : r.needs.filter((n) => n !== run) }));
}

function listen(): void {
  if (listening) return;
  listening = true;
  subscribe("run-started", (p) => addTurn({ run: p.run, staff: p.staff, routine: p.routine, conversation: null }));
  subscribe("run-ended", (p) => endTurn(p.run, p.outcome, p.ms));
  subscribe("chat-step", (p) => addStep(p));
  subscribe("tool-request", (p) => setNeeds(p.run, true));
  subscribe("tool-start", (p) => setNeeds(p.run, false));
  subscribe("tool-result", (p) => setNeeds(p.run, false));
}

function subscribeRecords(fn: () => void): () => void {
  listen();
  subscribers.add(fn);
  return () => subscribers.delete(fn);
}

export function useRunRecords(): Local {
  return useSyncExternalStore(subscribeRecords, () => records);
}

export function resetRunsForTests(): void {
  records = { turns: [], ended: [], needs: [] };
}

/** The records with the engine queue, and a clock that ticks while anything moves. */
export function useLiveRecords(): { records: RunRecords; now: number } {
  const local = useRunRecords();
  const { queue } = useEngine();
  const [now, setNow] = useState(() => Date.now());
  const moving = local.turns.length > 0 || local.ended.some((e) => now - e.at < ENDED_SHOWN_MS);
  useEffect(() => {
    if (!moving) return;
    const t = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(t);
  }, [moving]);
  useEffect(() => setNow(Date.now()), [local]);
  return { records: { ...local, queue }, now };
}
