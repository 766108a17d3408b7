// Walls between rooms: the shared wall of two rooms, the wall rows a floor
// has, opening and closing walls (stored as open-wall runs), drawing a wall
// that splits a room in two, and joining two rooms whose wall is fully open.

import type { FrontDoor, HouseOpening, HousePlan, HouseRoom, OpenWall } from "../plan/kinds";
import { has_walls } from "../plan/derive";
import { clean_open_walls, open_wall_keys, order_plan, reclean_open_walls, slug, stair_size, unique_id } from "../plan/model";
import { device_spot } from "../plan/spots";
import { done, refuse, room_of, type Outcome } from "./ops";

export type Piece = OpenWall;
export type WallState = "none" | "part" | "all";
export interface WallRow {
  a: HouseRoom;
  b: HouseRoom;
  piece: Piece;
  state: WallState;
}

export const STATE_TEXT: Record<WallState, string> = { none: "Closed", part: "Open in part", all: "Open" };
export const OUTSIDE_WALL = "Only a wall between two rooms can be opened. That one is on the outside of the home.";
const TOUCH = "Pick two rooms that touch.";
const NO_SHARED = "Those two rooms do not share a wall.";
const ON_LINES = "A wall goes along the lines between tiles.";
export const INSIDE_ROOM = "A wall has to go inside the room, with at least a tile on each side of it.";

/** The wall two rooms of one floor share, or null (meeting at a corner is no wall). */
export function shared_wall(a: HouseRoom, b: HouseRoom): Piece | null {
  if (a.floor !== b.floor || a.id === b.id) return null;
  if (a.x + a.w === b.x || b.x + b.w === a.x) {
    const x = a.x + a.w === b.x ? b.x : a.x;
    const y0 = Math.max(a.y, b.y);
    const y1 = Math.min(a.y + a.h, b.y + b.h);
    if (y1 > y0) return { floor: a.floor, dir: "v", x, y: y0, len: y1 - y0 };
  }
  if (a.y + a.h === b.y || b.y + b.h === a.y) {
    const y = a.y + a.h === b.y ? b.y : a.y;
    const x0 = Math.max(a.x, b.x);
    const x1 = Math.min(a.x + a.w, b.x + b.w);
    if (x1 > x0) return { floor: a.floor, dir: "h", x: x0, y, len: x1 - x0 };
  }
  return null;
}

const unit_keys = (p: Piece) => [...open_wall_keys([p])];
const open_length = (walls: readonly OpenWall[] | undefined) => (walls ?? []).reduce((n, w) => n + w.len, 0);

export function piece_state(house: HousePlan, p: Piece): WallState {
  const open = open_wall_keys(house.openWalls);
  const n = unit_keys(p).filter((k) => open.has(k)).length;
  return n === 0 ? "none" : n === p.len ? "all" : "part";
}

/** Every pair of rooms with walls on the floor that share a wall, with how open it is. */
export function wall_rows(house: HousePlan, floor: number): WallRow[] {
  const rooms = house.rooms.filter((r) => r.floor === floor && has_walls(r));
  const open = open_wall_keys(house.openWalls);
  const rows: WallRow[] = [];
  for (let i = 0; i < rooms.length; i++)
    for (let j = i + 1; j < rooms.length; j++) {
      const piece = shared_wall(rooms[i], rooms[j]);
      if (!piece) continue;
      const n = unit_keys(piece).filter((k) => open.has(k)).length;
      rows.push({ a: rooms[i], b: rooms[j], piece, state: n === 0 ? "none" : n === piece.len ? "all" : "part" });
    }
  return rows;
}

const with_walls = (house: HousePlan, walls: OpenWall[]): HousePlan => {
  const { openWalls: _o, ...rest } = house;
  return order_plan(walls.length ? { ...rest, openWalls: walls } : rest);
};

export function open_wall(house: HousePlan, piece: Piece): Outcome {
  const valid = clean_open_walls([piece], house.rooms, false);
  if (open_length(valid) !== piece.len) return refuse(OUTSIDE_WALL);
  const walls = clean_open_walls([...(house.openWalls ?? []), piece], house.rooms, true);
  if (open_length(walls) <= open_length(clean_open_walls(house.openWalls ?? [], house.rooms, true))) return refuse("That wall is already open.");
  return done(with_walls(house, walls));
}

export function close_wall(house: HousePlan, piece: Piece): Outcome {
  const open = open_wall_keys(house.openWalls);
  const drop = unit_keys(piece).filter((k) => open.has(k));
  if (!drop.length) return refuse("That wall is already closed.");
  for (const k of drop) open.delete(k);
  const units: OpenWall[] = [...open].map((k) => {
    const [floor, dir, x, y] = k.split("|");
    return { floor: Number(floor), dir: dir as "h" | "v", x: Number(x), y: Number(y), len: 1 };
  });
  return done(with_walls(house, clean_open_walls(units, house.rooms, true)));
}

function pair(house: HousePlan, a: string, b: string): { a: HouseRoom; b: HouseRoom } | null {
  const ra = room_of(house, a);
  const rb = room_of(house, b);
  return ra && rb && ra.id !== rb.id ? { a: ra, b: rb } : null;
}

export function open_wall_between(house: HousePlan, a: string, b: string): Outcome {
  const p = pair(house, a, b);
  if (!p) return refuse(TOUCH);
  const wall = shared_wall(p.a, p.b);
  if (!wall) return refuse(NO_SHARED);
  if (!has_walls(p.a) || !has_walls(p.b)) return refuse(OUTSIDE_WALL);
  return open_wall(house, wall);
}

/** Splits a room along a tile line: "v" on x = at, "h" on y = at. */
export function draw_wall(house: HousePlan, roomId: string, dir: "h" | "v", at: number): Outcome {
  const room = room_of(house, roomId);
  if (!room) return refuse("That room is not there.");
  if (!has_walls(room)) return refuse("Walls go inside rooms, not across the yard.");
  if (!Number.isInteger(at)) return refuse(ON_LINES);
  const v = dir === "v";
  const lo = v ? room.x : room.y;
  const hi = v ? room.x + room.w : room.y + room.h;
  if (at - lo < 1 || hi - at < 1) return refuse(INSIDE_ROOM);
  for (const s of house.stairs ?? []) {
    if (s.floor !== room.floor && s.floor !== room.floor - 1) continue;
    const size = stair_size(s);
    const over = s.x < room.x + room.w && room.x < s.x + size.w && s.y < room.y + room.h && room.y < s.y + size.h;
    const s0 = v ? s.x : s.y;
    const s1 = s0 + (v ? size.w : size.h);
    if (over && s0 < at && at < s1) return refuse("A wall cannot go through the stairs.");
  }
  const first = at - lo;
  const base = room.name.replace(/ \d+$/, "");
  const names = new Set(house.rooms.map((r) => r.name));
  let n = 2;
  while (names.has(`${base} ${n}`)) n++;
  const name = `${base} ${n}`;
  const id = unique_id(slug(name) || room.kind, new Set(house.rooms.map((r) => r.id)));
  const kept: HouseRoom = v ? { ...room, w: first } : { ...room, h: first };
  const made: HouseRoom = v ? { ...room, id, name, x: at, w: hi - at } : { ...room, id, name, y: at, h: hi - at };

  // Devices drawn on or past the line go to the new part.
  let k = 0;
  const devices = house.devices.map((d) => {
    if (d.roomId !== room.id) return d;
    const spot = device_spot(room, d, k++);
    if ((v ? spot.x : spot.y) < at) return d;
    const out = { ...d, roomId: id };
    if (v && d.x !== undefined) out.x = Math.max(0, d.x - first);
    if (!v && d.y !== undefined) out.y = Math.max(0, d.y - first);
    return out;
  });
  let s = 0;
  const staff = house.staff.map((p) => {
    if (p.roomId !== room.id) return p;
    const y = room.y + room.h - 0.7 - s++;
    return v || y >= at ? { ...p, roomId: id } : p;
  });
  const centre = v ? room.x + room.w / 2 : room.y + room.h / 2;
  const along = v ? ["n", "s"] : ["w", "e"];
  const far = v ? "e" : "s";
  const moveOpening = <T extends Pick<HouseOpening, "roomId" | "side" | "at">>(o: T): T => {
    if (o.roomId !== room.id) return o;
    if (o.side === far) return { ...o, roomId: id };
    if (along.includes(o.side) && Math.floor(o.at) >= first) return { ...o, roomId: id, at: o.at - first };
    return o;
  };
  const next: HousePlan = {
    ...house,
    rooms: house.rooms.flatMap((r) => (r.id === room.id ? [kept, made] : [r])),
    devices,
    staff,
  };
  if (house.vehicles) next.vehicles = house.vehicles.map((x) => (x.roomId === room.id && centre >= at ? { ...x, roomId: id } : x));
  if (house.openings) next.openings = house.openings.map(moveOpening);
  if (house.frontDoor) next.frontDoor = moveOpening<FrontDoor>(house.frontDoor);
  return done(reclean_open_walls(next), [], id);
}

/** A wall drawn across the room from `from` to `to` along its line; the rest of the line stays open. */
export function draw_wall_part(house: HousePlan, roomId: string, dir: "h" | "v", at: number, from: number, to: number): Outcome {
  const room = room_of(house, roomId);
  if (!room) return refuse("That room is not there.");
  if (!Number.isInteger(from) || !Number.isInteger(to) || !(to > from)) return refuse(ON_LINES);
  const drawn = draw_wall(house, roomId, dir, at);
  if (!drawn.ok) return drawn;
  const lo = dir === "v" ? room.y : room.x;
  const hi = dir === "v" ? room.y + room.h : room.x + room.w;
  const a = Math.min(Math.max(from, lo), hi);
  const b = Math.min(Math.max(to, lo), hi);
  const runs: OpenWall[] = [];
  const run = (p: number, len: number): OpenWall => (dir === "v" ? { floor: room.floor, dir, x: at, y: p, len } : { floor: room.floor, dir, x: p, y: at, len });
  if (a > lo) runs.push(run(lo, a - lo));
  if (hi > b) runs.push(run(b, hi - b));
  if (!runs.length) return drawn;
  const walls = clean_open_walls([...(drawn.house.openWalls ?? []), ...runs], drawn.house.rooms, true);
  return done(with_walls(drawn.house, walls), [], drawn.id);
}

/** Whether two rooms together make a rectangle along their shared wall. */
const rectangle = (a: HouseRoom, b: HouseRoom, wall: Piece) =>
  wall.dir === "v" ? a.y === b.y && a.h === b.h : a.x === b.x && a.w === b.w;

export function join_rooms(house: HousePlan, aId: string, bId: string): Outcome {
  const p = pair(house, aId, bId);
  if (!p) return refuse(TOUCH);
  if (!has_walls(p.a) || !has_walls(p.b)) return refuse("Only rooms with walls can be made one room.");
  const wall = shared_wall(p.a, p.b);
  if (!wall) return refuse(NO_SHARED);
  if (piece_state(house, wall) !== "all") return refuse("Open the whole wall between the two rooms first.");
  if (!rectangle(p.a, p.b, wall)) return refuse("Together these two rooms would not make a rectangle, so they cannot be one room.");
  const [big, small] = p.b.w * p.b.h > p.a.w * p.a.h ? [p.b, p.a] : [p.a, p.b];
  const x = Math.min(big.x, small.x);
  const y = Math.min(big.y, small.y);
  const union: HouseRoom = {
    ...big,
    x, y,
    w: wall.dir === "v" ? big.w + small.w : big.w,
    h: wall.dir === "h" ? big.h + small.h : big.h,
    name: small.name === big.name.replace(/ \d+$/, "") ? small.name : big.name,
  };
  const offset = (r: HouseRoom) => ({ x: r.x - x, y: r.y - y });
  const devices = house.devices.map((d) => {
    if (d.roomId !== big.id && d.roomId !== small.id) return d;
    const o = offset(d.roomId === big.id ? big : small);
    const out = { ...d, roomId: big.id };
    if (d.x !== undefined) out.x = d.x + o.x;
    if (d.y !== undefined) out.y = d.y + o.y;
    return out;
  });
  const staff = house.staff.map((s) => (s.roomId === small.id ? { ...s, roomId: big.id } : s));
  // Openings on the union's outer sides survive, their `at` counted from the union's corner.
  const inner = (r: HouseRoom) => {
    if (wall.dir === "v") return r.x < wall.x ? "e" : "w";
    return r.y < wall.y ? "s" : "n";
  };
  const carry = <T extends Pick<HouseOpening, "roomId" | "side" | "at">>(o: T): T | null => {
    if (o.roomId !== big.id && o.roomId !== small.id) return o;
    const r = o.roomId === big.id ? big : small;
    if (o.side === inner(r)) return null;
    const off = offset(r);
    const shift = o.side === "n" || o.side === "s" ? off.x : off.y;
    return { ...o, roomId: big.id, at: o.at + shift };
  };
  const next: HousePlan = {
    ...house,
    rooms: house.rooms.filter((r) => r.id !== small.id).map((r) => (r.id === big.id ? union : r)),
    devices,
    staff,
  };
  if (house.vehicles) next.vehicles = house.vehicles.map((v) => (v.roomId === small.id ? { ...v, roomId: big.id } : v));
  if (house.openings) next.openings = house.openings.map(carry).filter((o): o is HouseOpening => o !== null);
  if (house.frontDoor) {
    const fd = carry<FrontDoor>(house.frontDoor);
    if (fd) next.frontDoor = fd;
    else delete next.frontDoor;
  }
  return done(reclean_open_walls(order_plan(next)));
}

/** Pairs of rooms with walls whose shared wall is wholly open and which together make a rectangle. */
export function joinable_pairs(house: HousePlan): WallRow[] {
  const floors = new Set(house.rooms.map((r) => r.floor));
  return [...floors].flatMap((f) => wall_rows(house, f)).filter((row) => row.state === "all" && rectangle(row.a, row.b, row.piece));
}
