// The sidebar's Routines row: when the member last opened the Routines
// screen, and the row's line and dot from each routine's newest run.

import { readStore, writeStore } from "../lib/storage";
import type { RoutineRecord, RunRecord } from "./logic";

export function openedKey(memberId: string | null): string {
  return `tovrin-routines-opened:${memberId ?? "none"}`;
}

/** When this member last opened the Routines screen; a missing or bad value becomes now, stored. */
export function readOpened(memberId: string | null, now: number): number {
  const key = openedKey(memberId);
  const stored = readStore(key);
  const value = stored === null || stored.trim() === "" ? NaN : Number(stored);
  if (Number.isFinite(value) && value >= 0) return value;
  writeStore(key, String(now));
  return now;
}

export function storeOpened(memberId: string | null, now: number): void {
  writeStore(openedKey(memberId), String(now));
}

export interface RowStatus {
  /** The second line: none, or which routines could not run. */
  line: string | null;
  /** A routine finished since the screen was last opened, and none failed. */
  dot: boolean;
}

/** The row's line and dot from each routine's newest run and the opened time. */
export function rowStatus(
  routines: Pick<RoutineRecord, "id" | "name">[],
  newest: ReadonlyMap<string, RunRecord | null>,
  opened: number,
): RowStatus {
  const fresh = routines.filter((r) => {
    const run = newest.get(r.id);
    return run != null && run.startedMs > opened;
  });
  const failed = fresh.filter((r) => !newest.get(r.id)!.ok);
  if (failed.length === 1) return { line: `${failed[0]!.name} could not run`, dot: false };
  if (failed.length > 1) return { line: `${failed.length} routines could not run`, dot: false };
  return { line: null, dot: fresh.length > 0 };
}
