// What every editing operation shares: its outcome, the rectangle tests and
// where each piece of landscaping stands, so the room, yard and wall rules
// read one copy of them.

import { LAWN_KINDS, type HouseFeature, type HousePlan, type HouseRoom } from "../plan/kinds";
import { front_steps, front_walkway_tiles, type Rect } from "../plan/derive";
import { overlaps } from "../plan/model";

/** A new plan (with the landscaping the change took away and a new piece's id), or the reason it was refused. */
export type Outcome = { ok: true; house: HousePlan; removed: HouseFeature[]; id?: string } | { ok: false; reason: string };

export const done = (house: HousePlan, removed: HouseFeature[] = [], id?: string): Outcome => (id === undefined ? { ok: true, house, removed } : { ok: true, house, removed, id });
export const refuse = (reason: string): Outcome => ({ ok: false, reason });

export const FEATURE_LABELS: Record<HouseFeature["kind"], string> = { walkway: "Walkway", shrub: "Shrub", tree: "Tree", fence: "Fence", mailbox: "Mailbox" };
const PLURALS: Record<HouseFeature["kind"], string> = { walkway: "walkways", shrub: "shrubs", tree: "trees", fence: "fences", mailbox: "mailboxes" };

export const in_grid = (house: HousePlan, r: Rect) => r.x >= 0 && r.y >= 0 && r.x + r.w <= house.grid.cols && r.y + r.h <= house.grid.rows;
export const room_name = (r: { name: string }) => r.name.trim() || "next room";
export const feature_name = (f: HouseFeature) => f.name.trim() || FEATURE_LABELS[f.kind];
export const is_point = (f: HouseFeature) => f.kind === "tree" || f.kind === "shrub" || f.kind === "mailbox";
export const ground_rooms = (house: HousePlan) => house.rooms.filter((r) => r.floor === 0);
/** Ground rooms that landscaping and yard areas may not overlap (all but lawns, gardens and yards). */
export const blocking_rooms = (house: HousePlan) => ground_rooms(house).filter((r) => !LAWN_KINDS.includes(r.kind));

/** The fence's line: from (x, y) by (w, h). */
export const fence_line = (f: HouseFeature) => ({ x0: f.x, y0: f.y, x1: f.x + (f.w ?? 0), y1: f.y + (f.h ?? 0) });
export const fence_length = (f: HouseFeature) => Math.round(Math.hypot(f.w ?? 0, f.h ?? 0) * 2) / 2;

/** Whether the segment passes through the open inside of the rectangle. */
export function segment_through(s: { x0: number; y0: number; x1: number; y1: number }, r: Rect): boolean {
  let t0 = 0;
  let t1 = 1;
  const dx = s.x1 - s.x0;
  const dy = s.y1 - s.y0;
  const clip = (p: number, q: number) => {
    if (Math.abs(p) < 1e-12) return q > 1e-9;
    const t = q / p;
    if (p < 0) {
      if (t > t1) return false;
      if (t > t0) t0 = t;
    } else {
      if (t < t0) return false;
      if (t < t1) t1 = t;
    }
    return true;
  };
  // Strictly inside: shrink the rectangle by a hair so a line along an edge does not count.
  const e = 1e-6;
  if (!clip(-dx, s.x0 - (r.x + e)) || !clip(dx, r.x + r.w - e - s.x0) || !clip(-dy, s.y0 - (r.y + e)) || !clip(dy, r.y + r.h - e - s.y0)) return false;
  return t1 > t0 || (dx === 0 && dy === 0);
}

/** Whether a piece of landscaping is in the way of a rectangle of tiles. */
export function feature_in_way(house: HousePlan, f: HouseFeature, r: Rect): boolean {
  if (f.kind === "walkway") {
    const t = front_walkway_tiles(house, f);
    return t !== null && overlaps(t, r);
  }
  if (f.kind === "fence") return segment_through(fence_line(f), r);
  return overlaps({ x: f.x - 1, y: f.y - 1, w: 2, h: 2 }, r);
}

/** Whether a piece of landscaping stands inside a room: a point strictly inside, a fence crossing it. */
export function feature_inside(f: HouseFeature, r: Rect): boolean {
  if (f.kind === "fence") return segment_through(fence_line(f), r);
  if (f.kind === "walkway") return false;
  return f.x > r.x && f.x < r.x + r.w && f.y > r.y && f.y < r.y + r.h;
}

export const steps_rect = (house: HousePlan): Rect | null => front_steps(house);

/** "2 shrubs and 1 tree were in the way and were taken away. Undo brings them back." */
export function taken_away_text(removed: readonly HouseFeature[]): string | null {
  if (!removed.length) return null;
  const counts = new Map<HouseFeature["kind"], number>();
  for (const f of removed) counts.set(f.kind, (counts.get(f.kind) ?? 0) + 1);
  const parts = [...counts].map(([k, n]) => `${n} ${n === 1 ? FEATURE_LABELS[k].toLowerCase() : PLURALS[k]}`);
  const list = parts.length === 1 ? parts[0] : `${parts.slice(0, -1).join(", ")} and ${parts[parts.length - 1]}`;
  return removed.length === 1 ? `${list} was in the way and was taken away. Undo brings it back.` : `${list} were in the way and were taken away. Undo brings them back.`;
}

export const room_of = (house: HousePlan, id: string): HouseRoom | undefined => house.rooms.find((r) => r.id === id);
