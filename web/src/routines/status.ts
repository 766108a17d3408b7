// What the sidebar's Routines row reads, kept for the page's life: each
// routine's newest run and when the selected member last opened the Routines
// screen. The page root keeps the newest runs fresh; the row and the screen
// read them and mark the screen as opened.

import { useEffect, useRef, useSyncExternalStore } from "react";
import { call, subscribe } from "../lib/bridge";
import type { Routine } from "../lib/types";
import "./commands";
import type { RunRecord } from "./logic";
import { readOpened, storeOpened } from "./row";

interface State {
  newest: ReadonlyMap<string, RunRecord | null>;
  /** Counts the refreshes, so the Routines screen can mark itself opened after each. */
  refreshed: number;
  member: string | null;
  opened: number;
}

let state: State = { newest: new Map(), refreshed: 0, member: null, opened: 0 };
const subscribers = new Set<() => void>();

function update(next: Partial<State>): void {
  state = { ...state, ...next };
  for (const s of subscribers) s();
}

function subscribeState(fn: () => void): () => void {
  subscribers.add(fn);
  return () => subscribers.delete(fn);
}

export function useRoutineStatus(): State {
  return useSyncExternalStore(subscribeState, () => state);
}

/** The newest run of each routine asked about; a failure counts as no run. */
async function refresh(ids: string[]): Promise<void> {
  const runs = await Promise.all(
    ids.map((id) =>
      call("routine_history", { id, limit: 1 }).then(
        (list) => (Array.isArray(list) && list.length > 0 ? (list[0] as RunRecord) : null),
        () => null,
      ),
    ),
  );
  const newest = new Map(state.newest);
  ids.forEach((id, i) => newest.set(id, runs[i] ?? null));
  update({ newest, refreshed: state.refreshed + 1 });
}

/** The screen counts as opened now for the selected member. */
export function markRoutinesOpened(now: number = Date.now()): void {
  storeOpened(state.member, now);
  update({ opened: now });
}

/**
 * The page root's part: the opened time of the selected member, and the
 * newest runs refreshed at start-up, when the set of routines changes, when
 * the window gains focus and at every "routines-changed".
 */
export function useRoutineWatch(routines: Routine[], memberId: string | null): void {
  useEffect(() => {
    update({ member: memberId, opened: readOpened(memberId, Date.now()) });
  }, [memberId]);
  const ids = useRef<string[]>([]);
  ids.current = routines.map((r) => r.id);
  const key = ids.current.join("|");
  useEffect(() => {
    void refresh(ids.current);
    const onFocus = () => void refresh(ids.current);
    window.addEventListener("focus", onFocus);
    return () => window.removeEventListener("focus", onFocus);
  }, [key]);
  useEffect(
    () =>
      subscribe("routines-changed", (list) => {
        if (Array.isArray(list)) void refresh(list.map((r) => r.id));
      }),
    [],
  );
}

export function resetRoutineStatusForTests(): void {
  state = { newest: new Map(), refreshed: 0, member: null, opened: 0 };
}
