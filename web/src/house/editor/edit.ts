// The editing operations on rooms, doors and windows, stairs, vehicles,
// devices and staff, and `nudge`, which runs a key or Move-pad nudge on what
// is picked and words its outcome. Each takes a plan and answers a new plan
// or a reason; the page hands new plans to set_house.

import { LAWN_KINDS, type FrontDoor, type HouseOpening, type HousePlan, type HouseRoom, type HouseStair, type HouseStyleId, type HouseVehicle, type Side } from "../plan/kinds";
import { derived_front_door, front_walkway_tiles, has_walls, type Rect } from "../plan/derive";
import { LIMITS, order_plan, overlaps, shift_open_walls, stair_size, unique_id } from "../plan/model";
import { FINISH_NAMES, ROOF_NAMES, room_floor_colour, room_wall_colour, style_finish, style_roof } from "../plan/styles";
import { layout_for } from "../plan/layouts";
import { pick_layout } from "./pick";
import { done, feature_inside, feature_name, refuse, room_name, room_of, steps_rect, taken_away_text, type Outcome } from "./ops";
import { nudge_feature } from "./yard";
import { capitalise } from "../../lib/helpers";

export type SelectionKind = "room" | "device" | "staff" | "stair" | "vehicle" | "feature";
export interface EditSelection {
  kind: SelectionKind;
  id: string;
}
export interface Nudge {
  dx: number;
  dy: number;
  dw: number;
  dh: number;
}

const clamp = (n: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, n));
const ids = (list: readonly { id: string }[] | undefined) => new Set((list ?? []).map((x) => x.id));

// ---- the plan as a whole ----

export function update(house: HousePlan, fields: Partial<HousePlan>): HousePlan {
  return order_plan({ ...house, ...fields });
}

/** A new home type; the sentence says what changed, for the layout offer. */
export function set_style(house: HousePlan, style: HouseStyleId): { house: HousePlan; changed: string } {
  const shownBefore = house.roof ?? style_roof(house.style);
  const followRoof = house.roof === undefined || house.roof === style_roof(house.style);
  const next: HousePlan = { ...house, style };
  if (followRoof) next.roof = style_roof(style);
  const parts: string[] = [];
  if (FINISH_NAMES[style_finish(style)] !== FINISH_NAMES[style_finish(house.style)]) parts.push(`the outside is now ${FINISH_NAMES[style_finish(style)]}`);
  const shownAfter = next.roof ?? style_roof(style);
  if (shownAfter !== shownBefore && shownAfter === style_roof(style)) parts.push(`the roof is now a ${ROOF_NAMES[shownAfter]}`);
  const text = parts.length ? `${parts.join(" and ")}. Your rooms are as they were.` : "Your rooms are as they were.";
  return { house: order_plan(next), changed: capitalise(text) };
}

/** The style's starting layout in place of the rooms; the plan keeps its own palette. */
export function load_layout(house: HousePlan, style: HouseStyleId): HousePlan {
  const picked = pick_layout(house, layout_for(style));
  return order_plan({ ...picked, palette: { ...house.palette } });
}

// ---- rooms ----

export function update_room(house: HousePlan, id: string, fields: Partial<HouseRoom>): HousePlan {
  return {
    ...house,
    rooms: house.rooms.map((r) => {
      if (r.id !== id) return r;
      const next = { ...r, ...fields, id: r.id };
      if (fields.kind !== undefined && fields.kind !== r.kind) {
        // Colours follow the new kind unless the change gives them.
        if (fields.floorColor === undefined) next.floorColor = room_floor_colour_of(house, next.kind);
        if (fields.wallColor === undefined) next.wallColor = room_wall_colour_of(house, next.kind);
      }
      return next;
    }),
  };
}

const room_floor_colour_of = (house: HousePlan, kind: HouseRoom["kind"]) => room_floor_colour(kind, house.palette);
const room_wall_colour_of = (house: HousePlan, kind: HouseRoom["kind"]) => room_wall_colour(kind, house.palette);

export const NO_SPACE = "No free space for a new room on this floor. Make a room smaller or move one.";

/** A 3 by 3 "New room" on the floor, nearest the floor's rooms; from a lawn, garden or yard when nothing else is free. */
export function add_room(house: HousePlan, floor: number): Outcome {
  const { cols, rows } = house.grid;
  const on = house.rooms.filter((r) => r.floor === floor);
  const id = unique_id("room", ids(house.rooms));
  const make = (x: number, y: number): HouseRoom => ({
    id, name: "New room", kind: "other", x, y, w: 3, h: 3, floor,
    floorColor: room_floor_colour("other", house.palette), wallColor: room_wall_colour("other", house.palette),
  });
  let box: Rect | null = null;
  if (on.length) {
    const x0 = Math.min(...on.map((r) => r.x));
    const y0 = Math.min(...on.map((r) => r.y));
    box = { x: x0, y: y0, w: Math.max(...on.map((r) => r.x + r.w)) - x0, h: Math.max(...on.map((r) => r.y + r.h)) - y0 };
  }
  let best: { x: number; y: number; d: number } | null = null;
  for (let y = 0; y + 3 <= rows; y++)
    for (let x = 0; x + 3 <= cols; x++) {
      const r = { x, y, w: 3, h: 3 };
      if (on.some((o) => overlaps(o, r))) continue;
      let d = 0;
      if (box) {
        const cx = x + 1.5;
        const cy = y + 1.5;
        const ex = Math.max(box.x - cx, 0, cx - (box.x + box.w));
        const ey = Math.max(box.y - cy, 0, cy - (box.y + box.h));
        d = ex * ex + ey * ey;
      }
      if (!best || d < best.d) best = { x, y, d };
    }
  if (best) return done({ ...house, rooms: [...house.rooms, make(best.x, best.y)] }, [], id);
  // Take the top-left 3 by 3 of the largest lawn, garden or yard.
  let area: HouseRoom | undefined;
  for (const r of on) if (LAWN_KINDS.includes(r.kind) && r.w >= 3 && r.h >= 3 && (!area || r.w * r.h > area.w * area.h)) area = r;
  if (!area) return refuse(NO_SPACE);
  const right = { x: area.x + 3, y: area.y, w: area.w - 3, h: area.h };
  const below = { x: area.x, y: area.y + 3, w: 3, h: area.h - 3 };
  const pieces = [right, below].filter((p) => p.w > 0 && p.h > 0).sort((a, b) => b.w * b.h - a.w * a.h);
  const taken = ids(house.rooms);
  taken.add(id);
  const kept: HouseRoom[] = pieces.map((p, i) => {
    const pid = i === 0 ? area!.id : unique_id(area!.kind, taken);
    taken.add(pid);
    return { ...area!, ...p, id: pid };
  });
  let next: HousePlan = { ...house, rooms: [...house.rooms.flatMap((r) => (r === area ? kept : [r])), make(area.x, area.y)] };
  if (!kept.length) next = unplace_room(next, area.id);
  return done(next, [], id);
}

/** Devices in the room become Unplaced, staff placed there are dropped, vehicles there are not parked. */
function unplace_room(house: HousePlan, id: string): HousePlan {
  const next: HousePlan = {
    ...house,
    devices: house.devices.map((d) => {
      if (d.roomId !== id) return d;
      const { x: _x, y: _y, ...rest } = d;
      return { ...rest, roomId: null };
    }),
    staff: house.staff.filter((s) => s.roomId !== id),
  };
  if (house.vehicles) next.vehicles = house.vehicles.map((v) => (v.roomId === id ? { ...v, roomId: null } : v));
  return next;
}

export function remove_room(house: HousePlan, id: string): HousePlan {
  const next = unplace_room({ ...house, rooms: house.rooms.filter((r) => r.id !== id) }, id);
  if (house.openings) next.openings = house.openings.filter((o) => o.roomId !== id);
  if (house.frontDoor?.roomId === id) delete next.frontDoor;
  return order_plan(next);
}

const same_door = (a: FrontDoor | null, b: FrontDoor | null) =>
  a === b || (a !== null && b !== null && a.roomId === b.roomId && a.side === b.side && Math.abs(a.at - b.at) < 1e-9);

/** Moves and resizes a room; the plan grows to the left, top, right or bottom up to 64 by 64 tiles. */
export function move_room(house: HousePlan, roomId: string, dx: number, dy: number, dw: number, dh: number): Outcome {
  const room = room_of(house, roomId);
  if (!room) return refuse("This room is no longer in the house.");
  const walkway = room.kind === "walkway";
  let t = { x: room.x + dx, y: room.y + dy, w: room.w + dw, h: room.h + dh };
  if (t.w < 1 || t.h < 1) return refuse("This room is as small as it can be.");
  let plan = house;
  const { cols, rows } = house.grid;
  const others = () => plan.rooms.filter((r) => r.floor === room.floor && r.id !== room.id);
  const leaves = t.x < 0 || t.y < 0 || t.x + t.w > cols || t.y + t.h > rows;
  if (walkway) {
    if (leaves) return refuse("This walkway is at the edge of the plan.");
    const steps = steps_rect(house);
    if (room.floor === 0 && steps && touches(room, steps) && !touches(t, steps)) return refuse("The front walkway starts at the front steps. Move the front steps to move it.");
    const hit = others().find((o) => overlaps(o, t));
    if (hit) return refuse(`The ${room_name(hit)} is in the way. Make this room smaller or move the ${room_name(hit)} first.`);
  } else if (leaves) {
    const left = Math.max(0, -t.x);
    const top = Math.max(0, -t.y);
    const grown = { cols: Math.max(cols, t.x + t.w) + left, rows: Math.max(rows, t.y + t.h) + top };
    if (grown.cols <= LIMITS.grid && grown.rows <= LIMITS.grid) {
      plan = grow_plan(house, left, top, grown.cols, grown.rows);
      t = { ...t, x: t.x + left, y: t.y + top };
      const hit = others().find((o) => overlaps(o, t));
      if (hit) return refuse(`The ${room_name(hit)} is in the way. Move the ${room_name(hit)} first.`);
    } else {
      const x = clamp(t.x, 0, cols - t.w);
      const y = clamp(t.y, 0, rows - t.h);
      const c = { x, y, w: clamp(t.w, 1, cols - x), h: clamp(t.h, 1, rows - y) };
      if (c.x === room.x && c.y === room.y && c.w === room.w && c.h === room.h) return refuse("This room is at the edge of the largest plan Tovrin draws.");
      t = c;
    }
  }
  if (!walkway && plan === house) {
    const hit = others().find((o) => overlaps(o, t));
    if (hit) return refuse(`The ${room_name(hit)} is in the way. Make this room smaller or move the ${room_name(hit)} first.`);
  }
  const moved = { ...plan.rooms.find((r) => r.id === roomId)!, ...t };
  let next: HousePlan = { ...plan, rooms: plan.rooms.map((r) => (r.id === roomId ? moved : r)) };
  const removed: typeof house.features = [];
  if (room.floor === 0 && !LAWN_KINDS.includes(room.kind)) {
    const before = derived_front_door(plan);
    if (plan.frontDoor && same_door(before, plan.frontDoor) && !same_door(derived_front_door(next), before))
      return refuse("That would cover the front door. Move the front steps first.");
    if (has_walls(room)) {
      const steps = steps_rect(plan);
      const was = plan.rooms.find((r) => r.id === roomId)!;
      if (steps && overlaps(moved, steps) && !overlaps(was, steps)) return refuse("The front steps are in the way.");
      for (const f of plan.features ?? []) {
        if (f.kind !== "walkway") continue;
        const tiles = front_walkway_tiles(plan, f);
        if (tiles && overlaps(moved, tiles) && !overlaps(was, tiles)) return refuse(`The ${f.name.trim() || "walkway"} is in the way.`);
      }
    }
    if (next.features) {
      const keep = next.features.filter((f) => {
        const gone = f.kind !== "walkway" && feature_inside(f, moved);
        if (gone) removed.push(f);
        return !gone;
      });
      if (removed.length) next = { ...next, features: keep };
    }
  }
  return done(next, removed);
}

const touches = (a: Rect, b: Rect) => {
  const sideBySide = (a.x + a.w === b.x || b.x + b.w === a.x) && a.y < b.y + b.h && b.y < a.y + a.h;
  const stacked = (a.y + a.h === b.y || b.y + b.h === a.y) && a.x < b.x + b.w && b.x < a.x + a.w;
  return sideBySide || stacked;
};

/** The plan grown to cols by rows, everything shifted right by left and down by top. */
function grow_plan(house: HousePlan, left: number, top: number, cols: number, rows: number): HousePlan {
  const out: HousePlan = { ...house, grid: { cols, rows } };
  if (left || top) {
    out.rooms = house.rooms.map((r) => ({ ...r, x: r.x + left, y: r.y + top }));
    if (house.stairs) out.stairs = house.stairs.map((s) => ({ ...s, x: s.x + left, y: s.y + top }));
    if (house.features) out.features = house.features.map((f) => (f.front ? f : { ...f, x: f.x + left, y: f.y + top }));
    if (house.openWalls) out.openWalls = shift_open_walls(house.openWalls, left, top);
  }
  return out;
}

// ---- doors and windows ----

export const side_length = (room: Pick<HouseRoom, "w" | "h">, side: Side) => (side === "n" || side === "s" ? room.w : room.h);

export function openings_of(house: HousePlan, roomId: string, side: Side): HouseOpening[] {
  return (house.openings ?? []).filter((o) => o.roomId === roomId && o.side === side).sort((a, b) => a.at - b.at);
}

export function add_opening(house: HousePlan, room: HouseRoom, side: Side, kind: HouseOpening["kind"], now = Date.now()): Outcome {
  const L = side_length(room, side);
  const used = new Set(openings_of(house, room.id, side).map((o) => o.at));
  let at = Math.floor(L / 2);
  for (let i = 0; i < L && used.has(at); i++) at = (at + 1) % L;
  const id = unique_id(`${room.id}-${side}-${kind}-${now.toString(36)}`, ids(house.openings));
  return done({ ...house, openings: [...(house.openings ?? []), { id, roomId: room.id, side, at, kind }] }, [], id);
}

export function nudge_opening(house: HousePlan, opening: HouseOpening, room: HouseRoom, step: number): HousePlan {
  const at = clamp(opening.at + step, 0, side_length(room, opening.side) - 1);
  return { ...house, openings: (house.openings ?? []).map((o) => (o.id === opening.id ? { ...o, at } : o)) };
}

export function remove_opening(house: HousePlan, id: string): HousePlan {
  return { ...house, openings: (house.openings ?? []).filter((o) => o.id !== id) };
}

// ---- stairs ----

export { stair_size };

export function add_stairs(house: HousePlan, floor: number): Outcome {
  const id = unique_id("stairs", ids(house.stairs));
  const on = house.rooms.filter((r) => r.floor === floor);
  const at = on.find((r) => r.kind === "hall") ?? on[0];
  const s: HouseStair = { id, kind: "straight", x: at?.x ?? 0, y: at?.y ?? 0, floor, dir: "s" };
  return done({ ...house, stairs: [...(house.stairs ?? []), clamp_stair(house, s)] }, [], id);
}

function clamp_stair(house: HousePlan, s: HouseStair): HouseStair {
  const size = stair_size(s);
  return { ...s, x: clamp(s.x, 0, house.grid.cols - size.w), y: clamp(s.y, 0, house.grid.rows - size.h) };
}

export function update_stair(house: HousePlan, id: string, fields: Partial<HouseStair>): HousePlan {
  return { ...house, stairs: (house.stairs ?? []).map((s) => (s.id === id ? clamp_stair(house, { ...s, ...fields, id }) : s)) };
}

export function remove_stairs(house: HousePlan, id: string): HousePlan {
  return { ...house, stairs: (house.stairs ?? []).filter((s) => s.id !== id) };
}

// ---- vehicles, devices, staff ----

export function add_vehicle(house: HousePlan): Outcome {
  const id = unique_id("vehicle", ids(house.vehicles));
  const park = house.rooms.find((r) => r.kind === "garage") ?? house.rooms.find((r) => r.kind === "driveway");
  const v: HouseVehicle = { id, name: "Our car", kind: "car", ev: false, color: "#8e9aa8", roomId: park?.id ?? null };
  return done(order_plan({ ...house, vehicles: [...(house.vehicles ?? []), v] }), [], id);
}

export function update_vehicle(house: HousePlan, id: string, fields: Partial<HouseVehicle>): HousePlan {
  return { ...house, vehicles: (house.vehicles ?? []).map((v) => (v.id === id ? { ...v, ...fields, id } : v)) };
}

export function remove_vehicle(house: HousePlan, id: string): HousePlan {
  return { ...house, vehicles: (house.vehicles ?? []).filter((v) => v.id !== id) };
}

export function update_device(house: HousePlan, id: string, fields: Partial<HousePlan["devices"][number]>): HousePlan {
  return {
    ...house,
    devices: house.devices.map((d) => {
      if (d.id !== id) return d;
      const next = { ...d, ...fields, id };
      if (fields.roomId !== undefined && fields.roomId !== d.roomId) {
        delete next.x;
        delete next.y;
      }
      return next;
    }),
  };
}

export function remove_device(house: HousePlan, id: string): HousePlan {
  return { ...house, devices: house.devices.filter((d) => d.id !== id) };
}

export function place_staff(house: HousePlan, agentId: string, roomId: string | null): HousePlan {
  const staff = house.staff.filter((s) => s.agentId !== agentId);
  if (roomId !== null) staff.push({ agentId, roomId });
  return { ...house, staff };
}

// ---- nudging ----

/** The nudge a key makes, or null when the key is not one (Command or Control held, or another key). */
export function key_nudge(e: Pick<KeyboardEvent, "key" | "code" | "shiftKey" | "altKey" | "ctrlKey" | "metaKey">): Nudge | null {
  if (e.ctrlKey || e.metaKey) return null;
  const step = e.shiftKey ? 4 : 1;
  switch (e.key) {
    case "ArrowUp": return { dx: 0, dy: -step, dw: 0, dh: 0 };
    case "ArrowDown": return { dx: 0, dy: step, dw: 0, dh: 0 };
    case "ArrowLeft": return { dx: -step, dy: 0, dw: 0, dh: 0 };
    case "ArrowRight": return { dx: step, dy: 0, dw: 0, dh: 0 };
  }
  const grow = e.key === "+" || e.key === "=" || e.code === "Equal" || e.code === "NumpadAdd";
  const shrink = e.key === "-" || e.key === "_" || e.code === "Minus" || e.code === "NumpadSubtract";
  if (!grow && !shrink) return null;
  const d = grow ? 1 : -1;
  return e.altKey ? { dx: 0, dy: 0, dw: 0, dh: d } : { dx: 0, dy: 0, dw: d, dh: 0 };
}

export type NudgeResult = { ok: true; house: HousePlan; message: string | null } | { ok: false; message: string };

const single = (n: Nudge): Nudge => ({ dx: Math.sign(n.dx), dy: Math.sign(n.dy), dw: n.dw, dh: n.dh });
const scaled = (n: Nudge, k: number): Nudge => ({ dx: Math.sign(n.dx) * k, dy: Math.sign(n.dy) * k, dw: n.dw, dh: n.dh });

/** Runs a nudge on what is picked; a move of k tiles keeps the longest move from k down to 1 that works. */
export function nudge(house: HousePlan, sel: EditSelection, n: Nudge): NudgeResult {
  const run = (m: Nudge): Outcome => {
    if (sel.kind === "room") return move_room(house, sel.id, m.dx, m.dy, m.dw, m.dh);
    if (sel.kind === "feature") return nudge_feature(house, sel.id, m);
    if (sel.kind === "stair") return nudge_stair(house, sel.id, m);
    return refuse("Only rooms, stairs and landscaping move with the arrows.");
  };
  const k = Math.max(Math.abs(n.dx), Math.abs(n.dy));
  const sized = n.dw !== 0 || n.dh !== 0;
  // Front steps already step one tile at a time and keep what was done.
  const longest = !sized && k > 1 && !(sel.kind === "feature" && sel.id === "front-steps");
  if (longest) {
    for (let j = k; j >= 1; j--) {
      const r = run(scaled(n, j));
      if (r.ok) return { ok: true, house: r.house, message: taken_away_text(r.removed) };
    }
    const r = run(single(n));
    return { ok: false, message: r.ok ? "" : r.reason };
  }
  const r = run(n);
  if (r.ok) return { ok: true, house: r.house, message: taken_away_text(r.removed) };
  if (sized || k <= 1) return { ok: false, message: r.reason };
  const one = run(single(n));
  return { ok: false, message: one.ok ? r.reason : one.reason };
}

function nudge_stair(house: HousePlan, id: string, n: Nudge): Outcome {
  const s = (house.stairs ?? []).find((x) => x.id === id);
  if (!s) return refuse("These stairs are no longer in the house.");
  if (n.dw || n.dh) return refuse("Stairs take their size from their shape.");
  const moved = clamp_stair(house, { ...s, x: s.x + n.dx, y: s.y + n.dy });
  if (moved.x === s.x && moved.y === s.y) return refuse("These stairs are at the edge of the house.");
  return done({ ...house, stairs: (house.stairs ?? []).map((x) => (x.id === id ? moved : x)) });
}

export { feature_name };
