// What is worked out from the rooms each time the house is drawn: which way the
// house faces, the front door, garage doors and the way in from the garage,
// deck and patio doors, doors between rooms, windows, the front steps and
// walkway, and the landscaping a plan gets when it never had any.

import {
  DECK_DOOR_PREFERENCE, FRONT_DOOR_PREFERENCE, GARAGE_ENTRY_PREFERENCE, GROUND_YARD_KINDS, LAWN_KINDS, SIDES,
  is_yard, rooms_may_connect,
  type FrontDoor, type HouseFeature, type HouseOpening, type HousePlan, type HouseRoom, type RoomKind, type Side,
} from "./kinds";
import { open_wall_keys } from "./model";

const EPS = 0.01;

export type Vec = { x: number; y: number };
export type Rect = { x: number; y: number; w: number; h: number };

export interface Stretch {
  start: number;
  end: number;
  /** The room on the other side, or null for an open stretch. */
  other: HouseRoom | null;
}

export interface Edge {
  side: Side;
  /** The line the edge lies on: y for n and s, x for w and e. */
  line: number;
  start: number;
  end: number;
  out: Vec;
  stretches: Stretch[];
}

export const SIDE_OUT: Record<Side, Vec> = { n: { x: 0, y: -1 }, s: { x: 0, y: 1 }, w: { x: -1, y: 0 }, e: { x: 1, y: 0 } };
const OPPOSITE: Record<Side, Side> = { n: "s", s: "n", w: "e", e: "w" };
const dot = (a: Vec, b: Vec) => a.x * b.x + a.y * b.y;
const len = (s: { start: number; end: number }) => s.end - s.start;
const mid = (s: { start: number; end: number }) => (s.start + s.end) / 2;
export const has_walls = (r: Pick<HouseRoom, "kind">) => !is_yard(r.kind);
const area = (r: Rect) => r.w * r.h;

/** Where a side lies: its line and its span along the line. */
export function side_span(room: Rect, side: Side): { line: number; start: number; end: number } {
  switch (side) {
    case "n": return { line: room.y, start: room.x, end: room.x + room.w };
    case "s": return { line: room.y + room.h, start: room.x, end: room.x + room.w };
    case "w": return { line: room.x, start: room.y, end: room.y + room.h };
    case "e": return { line: room.x + room.w, start: room.y, end: room.y + room.h };
  }
}

/** The room's four edges (n, s, w, e), each split into shared and open stretches against the other rooms on its floor. */
export function room_edges(room: HouseRoom, rooms: readonly HouseRoom[]): Edge[] {
  return SIDES.map((side) => {
    const { line, start, end } = side_span(room, side);
    const shared: Stretch[] = [];
    for (const o of rooms) {
      if (o === room || o.id === room.id || o.floor !== room.floor) continue;
      const os = side_span(o, OPPOSITE[side]);
      if (Math.abs(os.line - line) > 1e-9) continue;
      const a = Math.max(start, os.start);
      const b = Math.min(end, os.end);
      if (b - a >= EPS) shared.push({ start: a, end: b, other: o });
    }
    shared.sort((p, q) => p.start - q.start);
    const stretches: Stretch[] = [];
    let at = start;
    for (const s of shared) {
      if (s.start - at >= EPS) stretches.push({ start: at, end: s.start, other: null });
      stretches.push(s);
      at = Math.max(at, s.end);
    }
    if (end - at >= EPS) stretches.push({ start: at, end, other: null });
    return { side, line, start, end, out: SIDE_OUT[side], stretches };
  });
}

const ground = (house: HousePlan) => house.rooms.filter((r) => r.floor === 0);
const listed = (house: HousePlan, roomId: string, side: Side) => (house.openings ?? []).filter((o) => o.roomId === roomId && o.side === side);

function largest(rooms: readonly HouseRoom[], kinds: readonly RoomKind[]): HouseRoom | undefined {
  let best: HouseRoom | undefined;
  for (const r of rooms) if (kinds.includes(r.kind) && (!best || area(r) > area(best))) best = r;
  return best;
}

/** The centre of the bounding box of the rooms with walls (on the ground floor), or null. */
export function walls_centre(house: HousePlan): Vec | null {
  const walls = ground(house).filter(has_walls);
  if (!walls.length) return null;
  const x0 = Math.min(...walls.map((r) => r.x));
  const y0 = Math.min(...walls.map((r) => r.y));
  const x1 = Math.max(...walls.map((r) => r.x + r.w));
  const y1 = Math.max(...walls.map((r) => r.y + r.h));
  return { x: (x0 + x1) / 2, y: (y0 + y1) / 2 };
}

/** Which way the house faces: toward its driveway, else its lawn or yard, else its patio or deck. */
export function front_direction(house: HousePlan): Vec {
  const DEFAULT = { x: 0, y: 1 };
  const rooms = ground(house);
  const yard = largest(rooms, ["driveway"]) ?? largest(rooms, ["lawn", "outdoor"]) ?? largest(rooms, ["patio", "deck"]);
  if (!yard) return DEFAULT;
  let best: { length: number; out: Vec } | null = null;
  for (const r of rooms.filter(has_walls))
    for (const e of room_edges(r, rooms))
      for (const s of e.stretches) if (s.other === yard && (!best || len(s) > best.length)) best = { length: len(s), out: e.out };
  if (best) return { ...best.out };
  const c = walls_centre(house);
  if (!c) return DEFAULT;
  const dx = yard.x + yard.w / 2 - c.x;
  const dy = yard.y + yard.h / 2 - c.y;
  if (Math.abs(dx) < EPS && Math.abs(dy) < EPS) return DEFAULT;
  return Math.abs(dx) > Math.abs(dy) ? { x: Math.sign(dx), y: 0 } : { x: 0, y: Math.sign(dy) };
}

const outside = (s: Stretch) => s.other === null || is_yard(s.other.kind);

/** The outside of a side (open stretches and those shared with yard rooms), merged. */
function outside_spans(edge: Edge): { start: number; end: number }[] {
  const spans: { start: number; end: number }[] = [];
  for (const s of edge.stretches) {
    if (!outside(s)) continue;
    const last = spans[spans.length - 1];
    if (last && Math.abs(last.end - s.start) < EPS) last.end = s.end;
    else spans.push({ start: s.start, end: s.end });
  }
  return spans;
}

const lists_door = (house: HousePlan) => (house.openings ?? []).some((o) => o.kind === "door");

/** The front door as drawn: the household's when it lies on an outside wall, else the best candidate; none when the plan lists any door. */
export function derived_front_door(house: HousePlan): FrontDoor | null {
  if (lists_door(house)) return null;
  const rooms = ground(house);
  const fd = house.frontDoor;
  if (fd) {
    const room = rooms.find((r) => r.id === fd.roomId);
    if (room && has_walls(room)) {
      const edge = room_edges(room, rooms).find((e) => e.side === fd.side)!;
      const lo = edge.start + fd.at - 0.5;
      const hi = edge.start + fd.at + 0.5;
      if (outside_spans(edge).some((s) => s.start <= lo + 1e-9 && hi <= s.end + 1e-9)) return { ...fd };
    }
  }
  let front = front_direction(house);
  if (house.style === "apartment") front = { x: -front.x, y: -front.y };
  let best: { score: number; door: FrontDoor } | null = null;
  for (const r of rooms) {
    if (!has_walls(r) || r.kind === "garage") continue;
    for (const e of room_edges(r, rooms)) {
      if (listed(house, r.id, e.side).length) continue;
      const d = dot(e.out, front);
      for (const s of e.stretches) {
        if (s.other && !GROUND_YARD_KINDS.includes(s.other.kind)) continue;
        if (len(s) < 1.6) continue;
        const score = (d > 0.5 ? 100 : d < -0.5 ? -50 : 0) + 10 * (FRONT_DOOR_PREFERENCE[r.kind] ?? 0) + len(s);
        if (!best || score > best.score) best = { score, door: { roomId: r.id, side: e.side, at: mid(s) - e.start } };
      }
    }
  }
  return best?.door ?? null;
}

export interface GarageDoor {
  garageId: string;
  /** The big door, or null when no wall of the garage can take one. */
  door: { side: Side; line: number; /** The door's centre along the line. */ at: number; width: number } | null;
  /** The room the garage opens into, or null. */
  entryId: string | null;
}

/** Each garage's big door and the room it opens into. */
export function garage_doors(house: HousePlan): GarageDoor[] {
  const front = front_direction(house);
  const out: GarageDoor[] = [];
  for (const g of house.rooms) {
    if (g.kind !== "garage") continue;
    const rooms = house.rooms.filter((r) => r.floor === g.floor);
    const edges = room_edges(g, rooms);
    let best: { score: number; door: NonNullable<GarageDoor["door"]> } | null = null;
    for (const e of edges) {
      if (listed(house, g.id, e.side).length) continue;
      for (const s of e.stretches) {
        let base: number;
        if (s.other === null) base = 0;
        else if (s.other.kind === "driveway") base = 100;
        else if (GROUND_YARD_KINDS.includes(s.other.kind)) base = 0;
        else continue;
        const L = len(s);
        if (L < 2.2) continue;
        const score = base + (dot(e.out, front) > 0.5 ? 50 : 0) + L;
        const width = L >= 5.5 ? Math.min(L - 1, 5.4) : Math.min(L - 0.8, 3);
        if (!best || score > best.score) best = { score, door: { side: e.side, line: e.line, at: mid(s), width } };
      }
    }
    let entry: { score: number; id: string } | null = null;
    for (const e of edges)
      for (const s of e.stretches) {
        const o = s.other;
        if (!o || !has_walls(o) || len(s) < 1.6) continue;
        const pref = GARAGE_ENTRY_PREFERENCE[o.kind];
        if (pref === undefined) continue;
        const score = 10 * pref + len(s);
        if (!entry || score > entry.score) entry = { score, id: o.id };
      }
    out.push({ garageId: g.id, door: best?.door ?? null, entryId: entry?.id ?? null });
  }
  return out;
}

/** The room a garage opens into, or null. */
export function garage_entry(house: HousePlan, garageId: string): string | null {
  return garage_doors(house).find((d) => d.garageId === garageId)?.entryId ?? null;
}

export interface RoomDoor {
  roomId: string;
  side: Side;
  /** Along the side, from its start. */
  at: number;
  /** The deck, patio or room on the other side. */
  otherId: string;
}

/** One door onto each deck and patio, from the room that suits it best. */
export function deck_doors(house: HousePlan): RoomDoor[] {
  const out: RoomDoor[] = [];
  for (const deck of house.rooms) {
    if (deck.kind !== "deck" && deck.kind !== "patio") continue;
    const rooms = house.rooms.filter((r) => r.floor === deck.floor);
    let best: { score: number; door: RoomDoor } | null = null;
    for (const r of rooms) {
      const pref = DECK_DOOR_PREFERENCE[r.kind];
      if (!has_walls(r) || pref === undefined) continue;
      for (const e of room_edges(r, rooms)) {
        if (listed(house, r.id, e.side).length) continue;
        for (const s of e.stretches) {
          if (s.other !== deck || len(s) < 1.6) continue;
          const score = 10 * pref + len(s);
          if (!best || score > best.score) best = { score, door: { roomId: r.id, side: e.side, at: mid(s) - e.start, otherId: deck.id } };
        }
      }
    }
    if (best) out.push(best.door);
  }
  return out;
}

/** Where a listed opening sits: the centre of its tile along the side, clamped into the side. */
export function opening_position(room: Rect, o: Pick<HouseOpening, "side" | "at">): number {
  const { start, end } = side_span(room, o.side);
  return start + Math.min(Math.max(0, o.at), Math.max(0, end - start - 1)) + 0.5;
}

export interface InnerWall {
  floor: number;
  a: string;
  b: string;
  /** The side of room a the wall is on. */
  side: Side;
  line: number;
  start: number;
  end: number;
  /** Parts left open by open walls. */
  open: { start: number; end: number }[];
  /** Door centres along the line. */
  doors: number[];
}

/** Every wall two rooms with walls share, with its open parts and its doors. */
export function inner_walls(house: HousePlan): InnerWall[] {
  const keys = open_wall_keys(house.openWalls);
  const entries = new Map(garage_doors(house).map((d) => [d.garageId, d.entryId]));
  // A plan that lists any door has only the household's doors.
  const listedOnly = house.exactOpenings === true || lists_door(house);
  const out: InnerWall[] = [];
  for (const a of house.rooms) {
    if (!has_walls(a)) continue;
    const rooms = house.rooms.filter((r) => r.floor === a.floor);
    for (const e of room_edges(a, rooms)) {
      // Each pair once: from the room's s and e sides only.
      if (e.side !== "s" && e.side !== "e") continue;
      for (const s of e.stretches) {
        const b = s.other;
        if (!b || !has_walls(b)) continue;
        const dir = e.side === "s" ? "h" : "v";
        const open: { start: number; end: number }[] = [];
        for (let p = Math.floor(s.start); p < s.end; p++) {
          if (p + 1 <= s.start) continue;
          const key = dir === "h" ? `${a.floor}|h|${p}|${e.line}` : `${a.floor}|v|${e.line}|${p}`;
          if (!keys.has(key)) continue;
          const last = open[open.length - 1];
          if (last && last.end === p) last.end = p + 1;
          else open.push({ start: p, end: p + 1 });
        }
        const onStretch = (room: HouseRoom, side: Side) =>
          listed(house, room.id, side)
            .filter((o) => o.kind === "door")
            .map((o) => opening_position(room, o))
            .filter((p) => p >= s.start - 1e-9 && p <= s.end + 1e-9);
        const aListed = listedOnly || listed(house, a.id, e.side).length > 0;
        const bListed = listedOnly || listed(house, b.id, OPPOSITE[e.side]).length > 0;
        let doors: number[];
        if (aListed || bListed) {
          doors = [...(aListed ? onStretch(a, e.side) : []), ...(bListed ? onStretch(b, OPPOSITE[e.side]) : [])];
        } else {
          const garage = a.kind === "garage" ? a : b.kind === "garage" ? b : null;
          const other = garage === a ? b : a;
          const may = garage ? entries.get(garage.id) === other.id && other.kind !== "garage" : rooms_may_connect(a.kind, b.kind);
          doors = len(s) >= 1.6 && open.length === 0 && may ? [mid(s)] : [];
        }
        out.push({ floor: a.floor, a: a.id, b: b.id, side: e.side, line: e.line, start: s.start, end: s.end, open, doors: [...new Set(doors)].sort((p, q) => p - q) });
      }
    }
  }
  return out;
}

export interface Window {
  roomId: string;
  side: Side;
  floor: number;
  line: number;
  /** The window's centre along the line. */
  at: number;
  kind: "window" | "door";
}

/** The windows (and listed doors) on the outside walls of every room with walls. */
export function outside_openings(house: HousePlan): Window[] {
  const walls = house.rooms.filter(has_walls);
  const minX = Math.min(...walls.map((r) => r.x));
  const maxX = Math.max(...walls.map((r) => r.x + r.w));
  const front = derived_front_door(house);
  const frontRoom = front ? house.rooms.find((r) => r.id === front.roomId) : undefined;
  const frontLine = front && frontRoom ? side_span(frontRoom, front.side).line : null;
  const garages = garage_doors(house);
  const decks = deck_doors(house);
  const out: Window[] = [];
  for (const r of walls) {
    const rooms = house.rooms.filter((o) => o.floor === r.floor);
    let garageWindows = 0;
    for (const e of room_edges(r, rooms)) {
      const spans = e.stretches.filter(outside);
      if (!spans.length) continue;
      const own = listed(house, r.id, e.side);
      if (own.length) {
        for (const o of own) out.push({ roomId: r.id, side: e.side, floor: r.floor, line: e.line, at: opening_position(r, o), kind: o.kind });
        continue;
      }
      if (house.exactOpenings) continue;
      if (house.style === "townhouse" && ((e.side === "w" && e.line === minX) || (e.side === "e" && e.line === maxX))) continue;
      if (house.style === "apartment" && front && frontLine !== null && r.floor === 0 && sameAxis(e.side, front.side) && e.line === frontLine) continue;
      if (garages.some((g) => g.garageId === r.id && g.door?.side === e.side)) continue;
      const doors: number[] = [];
      if (front && front.roomId === r.id && front.side === e.side) doors.push(e.start + front.at);
      for (const d of decks) if (d.roomId === r.id && d.side === e.side) doors.push(e.start + d.at);
      for (const s of spans) {
        const L = len(s);
        const n = L >= 4.5 ? Math.floor(L / 3) : L >= 1.8 ? 1 : 0;
        for (let k = 0; k < n; k++) {
          const at = s.start + (L * (k + 1)) / (n + 1);
          if (doors.some((d) => d >= s.start && d <= s.end && Math.abs(d - at) <= 1)) continue;
          if (r.kind === "garage" && garageWindows++ > 0) continue;
          out.push({ roomId: r.id, side: e.side, floor: r.floor, line: e.line, at, kind: "window" });
        }
      }
    }
  }
  return out;
}

const sameAxis = (a: Side, b: Side) => (a === "n" || a === "s") === (b === "n" || b === "s");

/** The front steps outside a door (the plan's own front door unless one is given), `width` tiles wide. */
export function front_steps(house: HousePlan, door?: FrontDoor | null): Rect | null {
  const d = door === undefined ? house.frontDoor : door;
  if (!d) return null;
  const room = house.rooms.find((r) => r.id === d.roomId);
  if (!room) return null;
  return out_from(room, d, d.width ?? 1, 1);
}

function out_from(room: Rect, d: Pick<FrontDoor, "side" | "at">, width: number, length: number): Rect {
  const start = side_span(room, d.side).start;
  const r = Math.round(start + d.at - 0.5) - Math.floor((width - 1) / 2);
  switch (d.side) {
    case "n": return { x: r, y: room.y - length, w: width, h: length };
    case "s": return { x: r, y: room.y + room.h, w: width, h: length };
    case "w": return { x: room.x - length, y: r, w: length, h: width };
    case "e": return { x: room.x + room.w, y: r, w: length, h: width };
  }
}

/** The tiles of a walkway: its own rectangle, or for a front walkway the run out from the derived front door, clipped to the grid. */
export function front_walkway_tiles(house: HousePlan, feature: Pick<HouseFeature, "x" | "y" | "w" | "h" | "front">): Rect | null {
  if (!feature.front) return { x: feature.x, y: feature.y, w: feature.w ?? 1, h: feature.h ?? 1 };
  const door = derived_front_door(house);
  const room = door ? house.rooms.find((r) => r.id === door.roomId) : undefined;
  if (!door || !room) return null;
  const raw = out_from(room, door, feature.front.width, feature.front.length);
  const x0 = Math.max(0, raw.x);
  const y0 = Math.max(0, raw.y);
  const x1 = Math.min(house.grid.cols, raw.x + raw.w);
  const y1 = Math.min(house.grid.rows, raw.y + raw.h);
  return x1 > x0 && y1 > y0 ? { x: x0, y: y0, w: x1 - x0, h: y1 - y0 } : null;
}

/** How long a front walkway of this width can run from the front steps over open ground (lawns allowed). */
export function clear_front_walkway(house: HousePlan, width: number, max = 64): number {
  const blockers = ground(house).filter((r) => !LAWN_KINDS.includes(r.kind));
  let count = 0;
  while (count < max) {
    const rect = front_walkway_tiles(house, { x: 0, y: 0, front: { length: count + 1, width } });
    if (!rect || rect.w * rect.h !== (count + 1) * width) break;
    if (blockers.some((b) => rect.x < b.x + b.w && b.x < rect.x + rect.w && rect.y < b.y + b.h && b.y < rect.y + rect.h)) break;
    count++;
  }
  return count;
}

const round2 = (n: number) => Math.round(n * 100) / 100;

/** Shrubs along the front, trees on big lawns, fences at the back and a mailbox by the driveway. */
export function default_landscaping(house: HousePlan): HouseFeature[] {
  if (house.style === "apartment") return [];
  const rooms = ground(house);
  const centre = walls_centre(house);
  if (!centre) return [];
  const front = front_direction(house);
  const door = derived_front_door(house);
  const doorRoom = door ? rooms.find((r) => r.id === door.roomId) : undefined;
  const doorPoint = (d: FrontDoor, room: HouseRoom): Vec => {
    const { line, start } = side_span(room, d.side);
    return d.side === "n" || d.side === "s" ? { x: start + d.at, y: line } : { x: line, y: start + d.at };
  };
  const clear: { c: Vec; r: number }[] = [];
  if (door && doorRoom) clear.push({ c: doorPoint(door, doorRoom), r: 1.3 });
  for (const { door: g } of garage_doors(house)) {
    if (!g) continue;
    const c = g.side === "n" || g.side === "s" ? { x: g.at, y: g.line } : { x: g.line, y: g.at };
    clear.push({ c, r: g.width / 2 + 0.6 });
  }
  const kept = (p: Vec) => !clear.some((k) => Math.hypot(p.x - k.c.x, p.y - k.c.y) < k.r);

  const shrubs: Vec[] = [];
  for (const r of rooms.filter(has_walls))
    for (const e of room_edges(r, rooms)) {
      if (dot(e.out, front) < 0.5) continue;
      for (const s of e.stretches) {
        if (s.other && !LAWN_KINDS.includes(s.other.kind)) continue;
        for (let p = s.start + 0.7; p < s.end - 0.4; p += 1.4) {
          const pt = e.side === "n" || e.side === "s" ? { x: p, y: e.line + 0.55 * e.out.y } : { x: e.line + 0.55 * e.out.x, y: p };
          if (kept(pt)) shrubs.push(pt);
        }
      }
    }

  const path: Vec[] = [];
  if (!house.frontDoor && door && doorRoom) {
    const start = doorPoint(door, doorRoom);
    const out = SIDE_OUT[door.side];
    const stops = rooms.filter((r) => r.kind === "driveway" || r.kind === "walkway" || has_walls(r));
    for (let t = 0.5; t < 60; t += 0.5) {
      const p = { x: start.x + out.x * t, y: start.y + out.y * t };
      if (p.x < 0 || p.y < 0 || p.x > house.grid.cols || p.y > house.grid.rows) break;
      if (stops.some((r) => p.x > r.x && p.x < r.x + r.w && p.y > r.y && p.y < r.y + r.h)) break;
      path.push(p);
    }
  }
  const trees: Vec[] = [];
  for (const r of rooms) {
    if ((r.kind !== "lawn" && r.kind !== "outdoor") || area(r) < 12) continue;
    const corners = [
      { x: r.x + 1.1, y: r.y + 1.1 }, { x: r.x + r.w - 1.1, y: r.y + 1.1 },
      { x: r.x + 1.1, y: r.y + r.h - 1.1 }, { x: r.x + r.w - 1.1, y: r.y + r.h - 1.1 },
    ];
    const far = (p: Vec) => Math.hypot(p.x - centre.x, p.y - centre.y);
    corners.sort((a, b) => far(b) - far(a));
    for (const c of corners.slice(0, area(r) >= 40 ? 2 : 1))
      if (!path.some((p) => Math.hypot(p.x - c.x, p.y - c.y) <= 1.2)) trees.push(c);
  }

  const fences: Rect[] = [];
  for (const r of rooms) {
    if (!["outdoor", "lawn", "garden", "pool"].includes(r.kind)) continue;
    if (dot({ x: r.x + r.w / 2 - centre.x, y: r.y + r.h / 2 - centre.y }, front) >= 0) continue;
    for (const e of room_edges(r, rooms)) {
      if (dot(e.out, front) > 0.5) continue;
      for (const s of e.stretches) {
        if (s.other !== null || len(s) < 0.9) continue;
        fences.push(e.side === "n" || e.side === "s" ? { x: s.start, y: e.line, w: len(s), h: 0 } : { x: e.line, y: s.start, w: 0, h: len(s) });
      }
    }
  }

  let mailbox: Vec | null = null;
  const drive = largest(rooms, ["driveway"]);
  if (drive) {
    const cx = drive.x + drive.w / 2;
    const cy = drive.y + drive.h / 2;
    if (front.x === 0) {
      const side = Math.sign(centre.x - cx) || 1;
      mailbox = { x: cx + side * (drive.w / 2 + 0.35), y: front.y > 0 ? drive.y + drive.h - 0.3 : drive.y + 0.3 };
    } else {
      const side = Math.sign(centre.y - cy) || 1;
      mailbox = { x: front.x > 0 ? drive.x + drive.w - 0.3 : drive.x + 0.3, y: cy + side * (drive.h / 2 + 0.35) };
    }
  }

  const out: HouseFeature[] = [];
  shrubs.forEach((p, i) => {
    const x = round2(p.x), y = round2(p.y);
    out.push({ id: `shrub-${i + 1}`, kind: "shrub", name: `Shrub ${i + 1}`, x, y, seed: x * 3.1 + y * 1.7 });
  });
  trees.forEach((p, i) => {
    const x = round2(p.x), y = round2(p.y);
    out.push({ id: `tree-${i + 1}`, kind: "tree", name: `Tree ${i + 1}`, x, y, seed: x * 2.3 + y * 1.3 });
  });
  fences.forEach((f, i) => out.push({ id: `fence-${i + 1}`, kind: "fence", name: `Fence ${i + 1}`, x: round2(f.x), y: round2(f.y), w: round2(f.w), h: round2(f.h) }));
  if (mailbox) out.push({ id: "mailbox", kind: "mailbox", name: "Mailbox", x: round2(mailbox.x), y: round2(mailbox.y) });
  return out;
}
