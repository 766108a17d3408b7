// Yard editing: placing landscaping and yard areas (at a clicked spot or
// automatically near the front steps), nudging and turning them, and moving
// the front steps round the house with the front door. Each answers a new
// plan (and what it took away) or the sentence saying why not.

import { LAWN_KINDS, ROOM_KIND_LABELS, type FeatureKind, type FrontDoor, type HouseFeature, type HousePlan, type HouseRoom, type RoomKind } from "../plan/kinds";
import { derived_front_door, front_steps, front_walkway_tiles, has_walls, side_span, type Rect } from "../plan/derive";
import { overlaps, unique_id } from "../plan/model";
import { room_floor_colour, room_wall_colour } from "../plan/styles";
import {
  FEATURE_LABELS, blocking_rooms, done, feature_in_way, feature_inside, feature_name, fence_length, fence_line, ground_rooms, in_grid, is_point,
  refuse, room_name, segment_through, steps_rect, type Outcome,
} from "./ops";

type Point = { x: number; y: number };
type Nudge = { dx: number; dy: number; dw: number; dh: number };

export const PAST_EDGE = "That is past the edge of the plan. Click a spot inside it.";
export const NO_SPOT = "There is no free spot in the yard for it. Move something out of the way first.";
const AT_EDGE = "This is at the edge of the plan.";
const GONE = "This is no longer in the house.";
const CANNOT_GO = "The front steps cannot go further that way.";

export const FEATURE_SIZES: Record<FeatureKind, { w: number; h: number }> = {
  walkway: { w: 1, h: 3 }, fence: { w: 3, h: 1 }, shrub: { w: 1, h: 1 }, tree: { w: 1, h: 1 }, mailbox: { w: 1, h: 1 },
};
export type AreaKind = "lawn" | "garden" | "patio" | "deck" | "pool" | "driveway";
export const AREA_SIZES: Record<AreaKind, { w: number; h: number }> = {
  lawn: { w: 4, h: 3 }, garden: { w: 3, h: 3 }, patio: { w: 3, h: 3 }, deck: { w: 4, h: 3 }, pool: { w: 4, h: 3 }, driveway: { w: 3, h: 5 },
};

const clamp = (n: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, n));
const centre = (r: Rect): Point => ({ x: r.x + r.w / 2, y: r.y + r.h / 2 });

/** Where automatic placement starts: the centre of the front steps, else of the grid. */
export function anchor(house: HousePlan): Point {
  const s = steps_rect(house);
  return s ? centre(s) : { x: house.grid.cols / 2, y: house.grid.rows / 2 };
}

/** The footprint placed round a clicked tile, clamped into the grid. */
function around(house: HousePlan, p: Point, w: number, h: number): Rect {
  const x = Math.floor(p.x) - Math.floor((w - 1) / 2);
  const y = Math.floor(p.y) - Math.floor((h - 1) / 2);
  return { x: clamp(x, 0, house.grid.cols - w), y: clamp(y, 0, house.grid.rows - h), w, h };
}

const point_in_grid = (house: HousePlan, p: Point) => p.x >= 0 && p.y >= 0 && p.x < house.grid.cols && p.y < house.grid.rows;

/** Every position for a w by h footprint, by distance of its centre from the anchor, then row, then column. */
function positions(house: HousePlan, w: number, h: number): Rect[] {
  const a = anchor(house);
  const out: { r: Rect; d: number }[] = [];
  for (let y = 0; y + h <= house.grid.rows; y++)
    for (let x = 0; x + w <= house.grid.cols; x++) out.push({ r: { x, y, w, h }, d: (x + w / 2 - a.x) ** 2 + (y + h / 2 - a.y) ** 2 });
  out.sort((p, q) => p.d - q.d || p.r.y - q.r.y || p.r.x - q.r.x);
  return out.map((o) => o.r);
}

function covered(rooms: readonly HouseRoom[], r: Rect): boolean {
  for (let y = r.y; y < r.y + r.h; y++)
    for (let x = r.x; x < r.x + r.w; x++) if (!rooms.some((o) => x >= o.x && x < o.x + o.w && y >= o.y && y < o.y + o.h)) return false;
  return true;
}

// ---- landscaping ----

export function place_feature(house: HousePlan, kind: FeatureKind, point: Point | null): Outcome {
  const { w, h } = FEATURE_SIZES[kind];
  const blockers = blocking_rooms(house);
  const ground = ground_rooms(house);
  const steps = steps_rect(house);
  const features = house.features ?? [];
  const check = (r: Rect, lawnOnly: boolean): string | null => {
    if (!in_grid(house, r)) return PAST_EDGE;
    const room = blockers.find((b) => overlaps(b, r));
    if (room) return `The ${room_name(room)} is in the way. Click another spot.`;
    if (lawnOnly && !covered(ground, r)) return "Not on the lawn.";
    if (steps && overlaps(steps, r)) return "The front steps are in the way. Click another spot.";
    const f = features.find((o) => feature_in_way(house, o, r));
    if (f) return `${feature_name(f)} is in the way. Click another spot.`;
    return null;
  };
  let spot: Rect | null = null;
  if (point) {
    if (!point_in_grid(house, point)) return refuse(PAST_EDGE);
    spot = around(house, point, w, h);
    const why = check(spot, false);
    if (why) return refuse(why);
  } else {
    const all = positions(house, w, h);
    spot = all.find((r) => check(r, true) === null) ?? all.find((r) => check(r, false) === null) ?? null;
    if (!spot) return refuse(NO_SPOT);
  }
  const label = FEATURE_LABELS[kind];
  const taken = new Set(features.map((f) => f.id));
  const names = new Set(features.map((f) => f.name));
  let n = 1;
  const name_for = (k: number) => (kind === "mailbox" && k === 1 ? "Mailbox" : `${label} ${k}`);
  while (taken.has(`${kind}-${n}`) || names.has(name_for(n))) n++;
  const id = `${kind}-${n}`;
  const piece: HouseFeature =
    kind === "walkway" ? { id, kind, name: name_for(n), x: spot.x, y: spot.y, w: 1, h: 3 }
    : kind === "fence" ? { id, kind, name: name_for(n), x: spot.x, y: spot.y + 0.5, w: 3, h: 0 }
    : { id, kind, name: name_for(n), x: spot.x + 0.5, y: spot.y + 0.5 };
  if (kind === "tree" || kind === "shrub") piece.seed = Math.round((spot.x * 3.1 + spot.y * 1.7) * 100) / 100;
  return done({ ...house, features: [...features, piece] }, [], id);
}

export function update_feature(house: HousePlan, id: string, fields: Partial<Pick<HouseFeature, "name">>): HousePlan {
  return { ...house, features: (house.features ?? []).map((f) => (f.id === id ? { ...f, ...fields } : f)) };
}

export function remove_feature(house: HousePlan, id: string): HousePlan {
  return { ...house, features: (house.features ?? []).filter((f) => f.id !== id) };
}

// ---- yard areas ----

/** Cuts an area round a rectangle: up to four pieces (above, below, left, right). */
function cut_round(a: Rect, r: Rect): Rect[] {
  const x0 = Math.max(a.x, r.x), x1 = Math.min(a.x + a.w, r.x + r.w);
  const y0 = Math.max(a.y, r.y), y1 = Math.min(a.y + a.h, r.y + r.h);
  const pieces = [
    { x: a.x, y: a.y, w: a.w, h: y0 - a.y },
    { x: a.x, y: y1, w: a.w, h: a.y + a.h - y1 },
    { x: a.x, y: y0, w: x0 - a.x, h: y1 - y0 },
    { x: x1, y: y0, w: a.x + a.w - x1, h: y1 - y0 },
  ];
  return pieces.filter((p) => p.w > 0 && p.h > 0);
}

export function place_area(house: HousePlan, kind: AreaKind, point: Point | null): Outcome {
  const { w, h } = AREA_SIZES[kind];
  const ground = ground_rooms(house);
  const steps = steps_rect(house);
  const features = house.features ?? [];
  const check = (r: Rect): string | null => {
    const room = ground.find((o) => !LAWN_KINDS.includes(o.kind) && overlaps(o, r));
    if (room) return `The ${room_name(room)} is in the way. Click another spot.`;
    if (steps && overlaps(steps, r)) return "The front steps are in the way. Click another spot.";
    if (kind !== "lawn" && kind !== "garden") {
      const f = features.find((o) => feature_in_way(house, o, r));
      if (f) return `${feature_name(f)} is in the way. Click another spot.`;
    }
    return null;
  };
  let spot: Rect | null = null;
  if (point) {
    if (!point_in_grid(house, point)) return refuse(PAST_EDGE);
    if (w > house.grid.cols || h > house.grid.rows) return refuse("The plan is too small for it. Make the plan bigger first.");
    spot = around(house, point, w, h);
    const why = check(spot);
    if (why) return refuse(why);
  } else {
    if (w > house.grid.cols || h > house.grid.rows) return refuse(NO_SPOT);
    const a = anchor(house);
    const tiles: Point[] = [];
    for (let y = 0; y < house.grid.rows; y++) for (let x = 0; x < house.grid.cols; x++) tiles.push({ x, y });
    const d = (t: Point) => (t.x + 0.5 - a.x) ** 2 + (t.y + 0.5 - a.y) ** 2;
    tiles.sort((p, q) => d(p) - d(q) || p.y - q.y || p.x - q.x);
    for (const t of tiles) {
      const r = around(house, t, w, h);
      if (check(r) === null) {
        spot = r;
        break;
      }
    }
    if (!spot) return refuse(NO_SPOT);
  }
  const taken = new Set(house.rooms.map((r) => r.id));
  const id = unique_id(kind, taken);
  taken.add(id);
  const rooms: HouseRoom[] = [];
  const gone: string[] = [];
  for (const r of house.rooms) {
    if (r.floor !== 0 || !LAWN_KINDS.includes(r.kind) || !overlaps(r, spot)) {
      rooms.push(r);
      continue;
    }
    const pieces = cut_round(r, spot).sort((p, q) => q.w * q.h - p.w * p.h);
    if (!pieces.length) gone.push(r.id);
    pieces.forEach((p, i) => {
      const pid = i === 0 ? r.id : unique_id(r.kind, taken);
      taken.add(pid);
      rooms.push({ ...r, ...p, id: pid });
    });
  }
  const label = ROOM_KIND_LABELS[kind as RoomKind];
  const names = new Set(rooms.map((r) => r.name));
  let name = label;
  for (let n = 2; names.has(name); n++) name = `${label} ${n}`;
  rooms.push({ id, name, kind, ...spot, floor: 0, floorColor: room_floor_colour(kind, house.palette), wallColor: room_wall_colour(kind, house.palette) });
  let next: HousePlan = { ...house, rooms };
  if (gone.length) {
    const lost = new Set(gone);
    next = {
      ...next,
      devices: next.devices.map((d) => {
        if (d.roomId === null || !lost.has(d.roomId)) return d;
        const { x: _x, y: _y, ...rest } = d;
        return { ...rest, roomId: null };
      }),
      staff: next.staff.map((s) => (s.roomId !== null && lost.has(s.roomId) ? { ...s, roomId: null } : s)),
    };
    if (next.vehicles) next.vehicles = next.vehicles.map((v) => (v.roomId !== null && lost.has(v.roomId) ? { ...v, roomId: null } : v));
  }
  return done(next, [], id);
}

// ---- nudging landscaping and the front steps ----

export function nudge_feature(house: HousePlan, id: string, n: Nudge): Outcome {
  if (id === "front-steps") return nudge_steps(house, n);
  const f = (house.features ?? []).find((x) => x.id === id);
  if (!f) return refuse(GONE);
  if (f.kind === "walkway") return nudge_walkway(house, f, n);
  if (f.kind === "fence") {
    if (n.dh) return refuse("A fence is a line: + and − change its length, and R turns it.");
    let moved = { ...f, x: f.x + n.dx, y: f.y + n.dy };
    if (n.dw) {
      const length = fence_length(f) + n.dw;
      if (length < 1 || length > 10) return refuse("A fence is 1 to 10 tiles long. Add another fence for more.");
      const w = f.w ?? 0;
      const hh = f.h ?? 0;
      const along = Math.abs(w) >= Math.abs(hh);
      moved = along ? { ...moved, w: (Math.sign(w) || 1) * length } : { ...moved, h: (Math.sign(hh) || 1) * length };
    }
    return settle_move(house, f, moved);
  }
  if (n.dw || n.dh) return refuse(`A ${FEATURE_LABELS[f.kind].toLowerCase()} keeps its size.`);
  return settle_move(house, f, { ...f, x: f.x + n.dx, y: f.y + n.dy });
}

/** The checks every fence, tree, shrub or mailbox move passes. */
function settle_move(house: HousePlan, was: HouseFeature, moved: HouseFeature): Outcome {
  const { cols, rows } = house.grid;
  if (moved.kind === "fence") {
    const l = fence_line(moved);
    if ([l.x0, l.x1].some((x) => x < 0 || x > cols) || [l.y0, l.y1].some((y) => y < 0 || y > rows)) return refuse(AT_EDGE);
  } else if (moved.x < 0 || moved.y < 0 || moved.x >= cols || moved.y >= rows) return refuse(AT_EDGE);
  const room = ground_rooms(house).find((r) => has_walls(r) && feature_inside(moved, r) && !feature_inside(was, r));
  if (room) return refuse(`The ${room_name(room)} is in the way.`);
  const steps = steps_rect(house);
  if (steps && feature_inside(moved, steps) && !feature_inside(was, steps)) return refuse("The front steps are in the way.");
  return done({ ...house, features: (house.features ?? []).map((x) => (x.id === was.id ? moved : x)) });
}

function nudge_walkway(house: HousePlan, f: HouseFeature, n: Nudge): Outcome {
  const tiles = front_walkway_tiles(house, f);
  if (!tiles) return refuse("This walkway is not in the plan.");
  const { front: _front, ...plain } = f;
  const r = { x: tiles.x + n.dx, y: tiles.y + n.dy, w: tiles.w + n.dw, h: tiles.h + n.dh };
  if (r.w < 1 || r.h < 1) return refuse("This walkway is as small as it can be.");
  if (!in_grid(house, r)) return refuse(AT_EDGE);
  const room = ground_rooms(house).find((o) => has_walls(o) && overlaps(o, r) && !overlaps(o, tiles));
  if (room) return refuse(`The ${room_name(room)} is in the way. A walkway stays outside the rooms.`);
  const moved: HouseFeature = { ...plain, ...r };
  const removed: HouseFeature[] = [];
  const features = (house.features ?? []).flatMap((x) => {
    if (x.id === f.id) return [moved];
    if (x.kind !== "walkway" && (x.kind === "fence" ? segment_through(fence_line(x), r) : feature_inside(x, r))) {
      removed.push(x);
      return [];
    }
    return [x];
  });
  return done({ ...house, features }, removed);
}

/** The rooms the front steps may not land on: all ground rooms but lawns, gardens, yards and driveways. */
const steps_blockers = (house: HousePlan) => ground_rooms(house).filter((r) => !LAWN_KINDS.includes(r.kind) && r.kind !== "driveway");

function nudge_steps(house: HousePlan, n: Nudge): Outcome {
  const fd = house.frontDoor;
  if (!fd) return refuse("This house has no front steps of its own.");
  if (n.dh) return refuse("The front steps are one tile deep.");
  if (n.dw) {
    const width = (fd.width ?? 1) + n.dw;
    if (width < 1 || width > 3) return refuse("The front steps are 1 to 3 tiles wide.");
    return land_steps(house, { ...fd, width: width as 1 | 2 | 3 });
  }
  const k = Math.max(Math.abs(n.dx), Math.abs(n.dy));
  const dir = { x: Math.sign(n.dx), y: Math.sign(n.dy) };
  let plan = house;
  const removed: HouseFeature[] = [];
  for (let i = 0; i < k; i++) {
    const r = step_once(plan, dir);
    if (!r.ok) return i === 0 ? r : done(plan, removed);
    plan = r.house;
    removed.push(...r.removed);
  }
  return done(plan, removed);
}

function step_once(house: HousePlan, dir: Point): Outcome {
  const fd = house.frontDoor!;
  const now = front_steps(house);
  if (!now) return refuse(CANNOT_GO);
  const from = centre(now);
  const blockers = steps_blockers(house);
  let best: { door: FrontDoor; d: number; dot: number } | null = null;
  for (const room of ground_rooms(house)) {
    if (!has_walls(room)) continue;
    for (const side of ["n", "s", "w", "e"] as const) {
      const { start, end } = side_span(room, side);
      for (let t = 0; t < end - start; t++) {
        const door: FrontDoor = { roomId: room.id, side, at: t + 0.5 };
        if (room.id === fd.roomId && side === fd.side && Math.abs(door.at - fd.at) < 1e-9) continue;
        const one = front_steps(house, door)!;
        if (!in_grid(house, one) || blockers.some((b) => overlaps(b, one))) continue;
        const c = centre(one);
        const off = { x: c.x - from.x, y: c.y - from.y };
        const dot = off.x * dir.x + off.y * dir.y;
        const d = Math.hypot(off.x, off.y);
        if (dot <= 0.01 || d > 1.5 + 1e-9) continue;
        if (!best || d < best.d - 1e-9 || (Math.abs(d - best.d) < 1e-9 && dot > best.dot)) best = { door, d, dot };
      }
    }
  }
  if (!best) return refuse(CANNOT_GO);
  const door: FrontDoor = { ...best.door };
  if (fd.width) door.width = fd.width;
  return land_steps(house, door);
}

/** The front steps at a new door (or width), checked; shrubs and trees under them are taken away. */
function land_steps(house: HousePlan, door: FrontDoor): Outcome {
  const steps = front_steps(house, door);
  if (!steps || !in_grid(house, steps)) return refuse(AT_EDGE);
  const room = steps_blockers(house).find((b) => overlaps(b, steps));
  if (room) return refuse(`The front steps would land on the ${room_name(room)}. Move the ${room_name(room)} first.`);
  const features = house.features ?? [];
  const hit = features.find((f) => (f.kind === "fence" || f.kind === "mailbox") && feature_inside(f, steps));
  if (hit) {
    const name = hit.name.trim() || FEATURE_LABELS[hit.kind].toLowerCase();
    return refuse(`The front steps would land on the ${name}. Move the ${name} first.`);
  }
  const next: HousePlan = { ...house, frontDoor: door };
  const derived = derived_front_door(next);
  if (!derived || derived.roomId !== door.roomId || derived.side !== door.side || Math.abs(derived.at - door.at) > 1e-9) return refuse(CANNOT_GO);
  const removed = features.filter((f) => (f.kind === "shrub" || f.kind === "tree") && feature_inside(f, steps));
  if (removed.length) next.features = features.filter((f) => !removed.includes(f));
  return done(next, removed);
}

/** A quarter turn about the fence's middle, both ends on half tiles. */
export function turn_fence(house: HousePlan, id: string): Outcome {
  const f = (house.features ?? []).find((x) => x.id === id);
  if (!f) return refuse(GONE);
  if (f.kind !== "fence") return refuse("Only a fence turns.");
  const l = fence_line(f);
  const mx = (l.x0 + l.x1) / 2;
  const my = (l.y0 + l.y1) / 2;
  const half = (v: number) => Math.round(v * 2) / 2;
  const vx = -(l.y1 - l.y0);
  const vy = l.x1 - l.x0;
  const x0 = half(mx - vx / 2);
  const y0 = half(my - vy / 2);
  const x1 = half(mx + vx / 2);
  const y1 = half(my + vy / 2);
  return settle_move(house, f, { ...f, x: x0, y: y0, w: x1 - x0, h: y1 - y0 });
}

export { is_point };
