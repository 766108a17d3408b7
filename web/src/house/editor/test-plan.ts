// Small plans for the editing tests.

import type { HousePlan } from "../plan/kinds";
import { normalise_house } from "../plan/model";

type R = [id: string, kind: string, x: number, y: number, w: number, h: number, floor?: number];
/** A plan of the given rooms (id doubling as the name) and other fields. */
export function fixture(rooms: R[], more: Record<string, unknown> = {}, grid = { cols: 20, rows: 14 }): HousePlan {
  const r = normalise_house({
    version: 1, name: "Test", style: "single", grid, devices: [], staff: [],
    rooms: rooms.map(([id, kind, x, y, w, h, floor]) => ({ id, name: id, kind, x, y, w, h, floor: floor ?? 0 })),
    ...more,
  });
  if (!r.ok) throw new Error(r.error);
  return r.house;
}
