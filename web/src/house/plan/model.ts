// The house plan: reading any JSON value into a valid plan (normalise_house),
// the empty plan, ids, the design lock, open walls and the yard ring. Pure
// functions over plain objects; nothing here touches the page or the backend.

import {
  DEVICE_KINDS, ROOM_KINDS, PLAN_KEYS, SIDES, is_yard,
  type DeviceKind, type FeatureKind, type FrontDoor, type HouseDevice, type HouseFeature, type HouseOpening,
  type HousePlan, type HouseRoom, type HouseStair, type HouseStyleId, type HouseVehicle, type OpenWall,
  type Palette, type Placements, type RoofKind, type RoomKind, type Side, type StaffPlacement, type StairKind,
  type VehicleKind,
} from "./kinds";
import { DEFAULT_STYLE, ROOFS, fill_room_colours, style_from_text, style_label, style_palette } from "./styles";
import { capitalise } from "../../lib/helpers";

export type NormaliseResult = { ok: true; notes: string[]; house: HousePlan } | { ok: false; error: string };

type Obj = Record<string, unknown>;

export const LIMITS = {
  floors: 64, rooms: 300, devices: 500, staff: 50, openings: 1000, stairs: 64, vehicles: 50, features: 500,
  openWallEntries: 2000, openWallRuns: 128, grid: 64, yardRing: 10,
} as const;

// ---- value readers ----

export const is_object = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);

export function read_text(v: unknown): string | undefined {
  if (typeof v !== "string") return undefined;
  const t = v.trim();
  return t ? t : undefined;
}

export function read_int(v: unknown): number | undefined {
  let n: number | undefined;
  if (typeof v === "number") n = v;
  else if (typeof v === "string" && v.trim() !== "") n = Number(v.trim());
  if (n === undefined || !Number.isFinite(n)) return undefined;
  return Math.round(n) || 0;
}

export function read_colour(v: unknown): string | undefined {
  if (typeof v !== "string") return undefined;
  const t = v.trim();
  return /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.test(t) ? t : undefined;
}

export function read_choice<T extends string>(v: unknown, list: readonly T[]): T | undefined {
  if (typeof v !== "string") return undefined;
  const t = v.trim().toLowerCase();
  return (list as readonly string[]).includes(t) ? (t as T) : undefined;
}

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const clamp = (n: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, n));
const thousands = (n: number) => String(n).replace(/\B(?=(\d{3})+(?!\d))/g, ",");

// ---- ids ----

/** The base when free, else base-2, base-3, ... the first free. */
export function unique_id(base: string, taken: ReadonlySet<string> | readonly string[]): string {
  const has = (id: string) => (Array.isArray(taken) ? taken.includes(id) : (taken as ReadonlySet<string>).has(id));
  if (!has(base)) return base;
  for (let n = 2; ; n++) if (!has(`${base}-${n}`)) return `${base}-${n}`;
}

export function slug(text: string): string {
  return text
    .toLowerCase()
    .normalize("NFD")
    .replace(/[\u0300-\u036f]/g, "")
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "");
}

// ---- plans ----

export function new_house(style: HouseStyleId): HousePlan {
  return {
    version: 1, name: "My home", style, palette: style_palette(style), grid: { cols: 16, rows: 10 }, floors: 1,
    rooms: [], devices: [], staff: [],
  };
}

/** The plan with its keys in the written order and absent fields left out. */
export function order_plan(plan: HousePlan): HousePlan {
  const out: Record<string, unknown> = {};
  for (const k of PLAN_KEYS) if (plan[k] !== undefined) out[k] = plan[k];
  return out as unknown as HousePlan;
}

/** Rectangles overlap (tiles shared). */
export function overlaps(a: { x: number; y: number; w: number; h: number }, b: { x: number; y: number; w: number; h: number }): boolean {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// Which kept room owns each tile of one floor, for the overlap search.
class FloorTiles {
  readonly owner: Int32Array;
  constructor(readonly cols: number, readonly rows: number) {
    this.owner = new Int32Array(cols * rows).fill(-1);
  }
  place(index: number, r: { x: number; y: number; w: number; h: number }) {
    for (let y = r.y; y < r.y + r.h; y++) this.owner.fill(index, y * this.cols + r.x, y * this.cols + r.x + r.w);
  }
  /** The lowest index of a kept room under the rectangle, or -1. */
  first_under(r: { x: number; y: number; w: number; h: number }): number {
    let best = -1;
    for (let y = r.y; y < r.y + r.h; y++)
      for (let x = r.x; x < r.x + r.w; x++) {
        const o = this.owner[y * this.cols + x];
        if (o >= 0 && (best < 0 || o < best)) best = o;
      }
    return best;
  }
  /** The free position nearest (x, y) for a w by h room, first scanned on a tie. */
  nearest_free(w: number, h: number, x0: number, y0: number): { x: number; y: number } | null {
    const { cols, rows } = this;
    // Summed counts of taken tiles, so each position is checked at once.
    const sum = new Int32Array((cols + 1) * (rows + 1));
    for (let y = 0; y < rows; y++)
      for (let x = 0; x < cols; x++)
        sum[(y + 1) * (cols + 1) + x + 1] =
          (this.owner[y * cols + x] >= 0 ? 1 : 0) + sum[y * (cols + 1) + x + 1] + sum[(y + 1) * (cols + 1) + x] - sum[y * (cols + 1) + x];
    let best: { x: number; y: number } | null = null;
    let bestD = Infinity;
    for (let y = 0; y + h <= rows; y++)
      for (let x = 0; x + w <= cols; x++) {
        const taken = sum[(y + h) * (cols + 1) + x + w] - sum[y * (cols + 1) + x + w] - sum[(y + h) * (cols + 1) + x] + sum[y * (cols + 1) + x];
        if (taken) continue;
        const d = (x - x0) ** 2 + (y - y0) ** 2;
        if (d < bestD) {
          bestD = d;
          best = { x, y };
        }
      }
    return best;
  }
}

const LIST_WORDS: [key: string, limit: number, what: string][] = [
  ["rooms", LIMITS.rooms, "rooms"],
  ["devices", LIMITS.devices, "devices"],
  ["staff", LIMITS.staff, "staff placements"],
  ["openings", LIMITS.openings, "doors and windows"],
  ["stairs", LIMITS.stairs, "sets of stairs"],
  ["vehicles", LIMITS.vehicles, "vehicles"],
  ["features", LIMITS.features, "pieces of landscaping"],
];

const STAIR_KINDS: readonly StairKind[] = ["straight", "l-shaped", "spiral"];
const VEHICLE_KINDS: readonly VehicleKind[] = ["car", "suv", "crossover", "truck"];
const FEATURE_KINDS: readonly FeatureKind[] = ["walkway", "shrub", "tree", "fence", "mailbox"];
const OPENING_KINDS: readonly HouseOpening["kind"][] = ["window", "door"];

/** A stair's footprint in tiles. */
export function stair_size(s: Pick<HouseStair, "kind" | "dir">): { w: number; h: number } {
  if (s.kind !== "straight") return { w: 2, h: 2 };
  return s.dir === "n" || s.dir === "s" ? { w: 1, h: 3 } : { w: 3, h: 1 };
}

/** Any JSON value as a valid plan, with sentences saying what was changed. */
type PlanRoom = Omit<HouseRoom, "floorColor" | "wallColor">;
type RoomOf = (v: unknown) => { id: string | null; lost: boolean };

function read_style(v: unknown, notes: string[]): HouseStyleId {
  if (typeof v !== "string" || !v.trim()) return DEFAULT_STYLE;
  const found = style_from_text(v);
  if (found) return found;
  notes.push(`Tovrin did not know the home type "${v.trim()}". It used ${style_label(DEFAULT_STYLE)}.`);
  return DEFAULT_STYLE;
}

function read_palette(v: unknown, style: HouseStyleId): Palette {
  const base = style_palette(style);
  const p = is_object(v) ? v : {};
  return {
    wall: read_colour(p.wall) ?? base.wall,
    floor: read_colour(p.floor) ?? base.floor,
    roof: read_colour(p.roof) ?? base.roof,
    accent: read_colour(p.accent) ?? base.accent,
  };
}

/** Each list the plan holds, cut to its limit with a note. */
function read_lists(value: Obj, notes: string[]): Record<string, unknown[] | undefined> {
  const lists: Record<string, unknown[] | undefined> = {};
  for (const [key, limit, what] of LIST_WORDS) {
    const list = value[key];
    if (!Array.isArray(list)) continue;
    if (list.length > limit) notes.push(`Tovrin read the first ${thousands(limit)} ${what} and left out the rest.`);
    lists[key] = list.slice(0, limit);
  }
  return lists;
}

/**
 * A room that overlaps one already placed moves to the nearest free spot,
 * shrinking by a tile or two when it must; null when its floor has no room left.
 */
function move_off_overlap(floorTiles: FloorTiles, room: { x: number; y: number; w: number; h: number }, roomName: string, otherName: string, floor: number, notes: string[]) {
  const { w, h } = room;
  const sizes = [[w, h], [w - 1, h], [w, h - 1], [w - 1, h - 1], [w - 2, h], [w, h - 2]];
  for (const [sw, sh] of sizes) {
    if (sw < 1 || sh < 1) continue;
    const spot = floorTiles.nearest_free(sw, sh, room.x, room.y);
    if (!spot) continue;
    notes.push(
      sw === w && sh === h
        ? `Moved ${roomName} away from ${otherName} on floor ${floor + 1}.`
        : `Moved ${roomName} away from ${otherName} on floor ${floor + 1} and made it smaller, ${sw} by ${sh}.`,
    );
    return { x: spot.x, y: spot.y, w: sw, h: sh };
  }
  notes.push(`Left out ${roomName}. It overlapped ${otherName} on floor ${floor + 1}, and there was no space left on that floor.`);
  return null;
}

/** The rooms, each named, kept on the grid and off the others; with the colours each asked for. */
function read_rooms(items: unknown[], cols: number, rows: number, notes: string[]) {
  const rooms: PlanRoom[] = [];
  const colours: { floorColor?: string; wallColor?: string }[] = [];
  const roomIds = new Set<string>();
  const tiles = new Map<number, FloorTiles>();
  items.forEach((item, i) => {
    if (!is_object(item)) {
      notes.push(`Left out room ${i + 1}. Tovrin could not read it.`);
      return;
    }
    const givenKind = read_text(item.kind);
    const known = read_choice(item.kind, ROOM_KINDS);
    const kind: RoomKind = known ?? "other";
    if (givenKind !== undefined && !known) notes.push(`Tovrin did not know the room type "${givenKind}". It used Other.`);
    const roomName = read_text(item.name) ?? (known ? capitalise(known) : `Room ${i + 1}`);
    const givenId = read_text(item.id);
    const id = unique_id((givenId !== undefined ? slug(givenId) : slug(roomName)) || kind, roomIds);
    const w = clamp(read_int(item.w) ?? 1, 1, cols);
    const h = clamp(read_int(item.h) ?? 1, 1, rows);
    let floor = read_int(item.floor) ?? 0;
    if (floor < 0) floor = 0;
    if (floor >= LIMITS.floors) {
      notes.push(`Left out ${roomName}. Tovrin draws ${LIMITS.floors} floors at most.`);
      return;
    }
    const gx = read_int(item.x) ?? 0;
    const gy = read_int(item.y) ?? 0;
    const x = clamp(gx, 0, cols - w);
    const y = clamp(gy, 0, rows - h);
    if (x !== gx || y !== gy) notes.push(`Moved ${roomName} to fit the ${cols} by ${rows} plan.`);
    let floorTiles = tiles.get(floor);
    if (!floorTiles) tiles.set(floor, (floorTiles = new FloorTiles(cols, rows)));
    let box: { x: number; y: number; w: number; h: number } | null = { x, y, w, h };
    const other = floorTiles.first_under(box);
    if (other >= 0) box = move_off_overlap(floorTiles, box, roomName, rooms[other].name, floor, notes);
    if (!box) return;
    const room = { id, name: roomName, kind, x: box.x, y: box.y, w: box.w, h: box.h, floor };
    floorTiles.place(rooms.length, room);
    rooms.push(room);
    roomIds.add(id);
    colours.push({ floorColor: read_colour(item.floorColor), wallColor: read_colour(item.wallColor) });
  });
  return { rooms, colours, roomIds };
}

function read_devices(items: unknown[], roomOf: RoomOf, notes: string[]): HouseDevice[] {
  const devices: HouseDevice[] = [];
  const deviceIds = new Set<string>();
  items.forEach((item, i) => {
    if (!is_object(item)) return;
    const dname = read_text(item.name) ?? read_text(item.hostname) ?? read_text(item.ip) ?? `Device ${i + 1}`;
    const id = unique_id(slug(read_text(item.id) ?? dname) || "device", deviceIds);
    deviceIds.add(id);
    const room = roomOf(item.roomId);
    if (room.lost) notes.push(`${dname} is Unplaced because its room is not in the house.`);
    const d: HouseDevice = { id, name: dname, kind: read_choice<DeviceKind>(item.kind, DEVICE_KINDS) ?? "unknown", roomId: room.id };
    for (const k of ["ip", "mac", "vendor", "hostname"] as const) {
      const t = read_text(item[k]);
      if (t !== undefined) d[k] = t;
    }
    if (typeof item.online === "boolean") d.online = item.online;
    const seen = read_int(item.seen);
    if (seen !== undefined) d.seen = seen;
    const dx = read_int(item.x);
    const dy = read_int(item.y);
    if (dx !== undefined) d.x = Math.max(0, dx);
    if (dy !== undefined) d.y = Math.max(0, dy);
    devices.push(d);
  });
  return devices;
}

function read_staff(items: unknown[], roomOf: RoomOf, notes: string[]): StaffPlacement[] {
  const staff: StaffPlacement[] = [];
  const agents = new Set<string>();
  for (const item of items) {
    if (!is_object(item)) continue;
    const agentId = read_text(item.agentId);
    if (agentId === undefined || agents.has(agentId)) continue;
    agents.add(agentId);
    const room = roomOf(item.roomId);
    if (room.lost) notes.push("A staff member is Unplaced because their room is not in the house.");
    staff.push({ agentId, roomId: room.id });
  }
  return staff;
}

function read_openings(items: unknown[], roomIds: ReadonlySet<string>, notes: string[]): HouseOpening[] {
  const openings: HouseOpening[] = [];
  const openingIds = new Set<string>();
  items.forEach((item, i) => {
    const roomId = is_object(item) && typeof item.roomId === "string" && roomIds.has(item.roomId) ? item.roomId : undefined;
    const side = is_object(item) ? read_choice<Side>(item.side, SIDES) : undefined;
    const kind = is_object(item) ? read_choice(item.kind, OPENING_KINDS) : undefined;
    const at = is_object(item) ? read_int(item.at) : undefined;
    if (!is_object(item) || roomId === undefined || !side || !kind || at === undefined) {
      notes.push(`Left out door or window ${i + 1}. It was incomplete, or its room is not in the house.`);
      return;
    }
    const id = unique_id(slug(read_text(item.id) ?? `${roomId}-${side}-${kind}`) || "opening", openingIds);
    openingIds.add(id);
    openings.push({ id, roomId, side, at: Math.max(0, at), kind });
  });
  return openings;
}

function read_stairs(items: unknown[], cols: number, rows: number, floors: number): HouseStair[] {
  const stairs: HouseStair[] = [];
  const stairIds = new Set<string>();
  items.forEach((item, i) => {
    if (!is_object(item)) return;
    const kind = read_choice(item.kind, STAIR_KINDS) ?? "straight";
    const dir = read_choice<Side>(item.dir, SIDES) ?? "s";
    const size = stair_size({ kind, dir });
    const id = unique_id(slug(read_text(item.id) ?? `stairs-${i + 1}`) || "stairs", stairIds);
    stairIds.add(id);
    stairs.push({
      id, kind,
      x: clamp(read_int(item.x) ?? 0, 0, cols - size.w),
      y: clamp(read_int(item.y) ?? 0, 0, rows - size.h),
      floor: clamp(read_int(item.floor) ?? 0, 0, floors - 1),
      dir,
    });
  });
  return stairs;
}

function read_vehicles(items: unknown[], roomOf: RoomOf): HouseVehicle[] {
  const vehicles: HouseVehicle[] = [];
  const vehicleIds = new Set<string>();
  items.forEach((item, i) => {
    if (!is_object(item)) return;
    const vname = read_text(item.name) ?? `Vehicle ${i + 1}`;
    const id = unique_id(slug(read_text(item.id) ?? vname) || "vehicle", vehicleIds);
    vehicleIds.add(id);
    vehicles.push({
      id, name: vname,
      kind: read_choice(item.kind, VEHICLE_KINDS) ?? "car",
      ev: item.ev === true,
      color: read_colour(item.color) ?? "#8e9aa8",
      roomId: roomOf(item.roomId).id,
    });
  });
  return vehicles;
}

/** The landscaping: whole items only, each kept near the house; a front walkway must have a sane size. */
function read_features(items: unknown[]): HouseFeature[] {
  const features: HouseFeature[] = [];
  const featureIds = new Set<string>();
  for (const item of items) {
    if (!is_object(item) || typeof item.id !== "string" || !item.id.trim() || featureIds.has(item.id)) continue;
    const kind = read_choice(item.kind, FEATURE_KINDS);
    if (!kind || typeof item.name !== "string" || !finite(item.x) || !finite(item.y)) continue;
    const f: HouseFeature = { id: item.id, kind, name: item.name, x: clamp(item.x, -64, 128), y: clamp(item.y, -64, 128) };
    if (finite(item.w)) f.w = clamp(item.w, 0, 64);
    if (finite(item.h)) f.h = clamp(item.h, 0, 64);
    if (finite(item.seed)) f.seed = item.seed;
    if (is_object(item.front)) {
      const length = finite(item.front.length) ? Math.round(item.front.length) : NaN;
      const width = finite(item.front.width) ? Math.round(item.front.width) : NaN;
      if (kind !== "walkway" || !(length >= 1 && length <= 64) || !(width >= 1 && width <= 3)) continue;
      f.front = { length, width };
    }
    featureIds.add(f.id);
    features.push(f);
  }
  return features;
}

function read_front_door(fd: unknown, roomIds: ReadonlySet<string>): FrontDoor | undefined {
  if (!(is_object(fd) && typeof fd.roomId === "string" && roomIds.has(fd.roomId))) return undefined;
  const side = typeof fd.side === "string" && (SIDES as readonly string[]).includes(fd.side) ? (fd.side as Side) : undefined;
  if (!(side && finite(fd.at) && fd.at >= 0)) return undefined;
  const door: FrontDoor = { roomId: fd.roomId, side, at: fd.at };
  if (fd.width === 1 || fd.width === 2 || fd.width === 3) door.width = fd.width;
  return door;
}

/** The parts of a plan past its rooms, devices and staff, each set only when present. */
function read_extras(plan: HousePlan, value: Obj, lists: Record<string, unknown[] | undefined>, rooms: PlanRoom[], roomIds: ReadonlySet<string>, roomOf: RoomOf, notes: string[]): void {
  const { cols, rows } = plan.grid;
  const roof = read_choice<RoofKind>(value.roof, ROOFS);
  if (roof) plan.roof = roof;
  const openings = read_openings(lists.openings ?? [], roomIds, notes);
  if (openings.length) plan.openings = openings;
  if (value.exactOpenings === true) plan.exactOpenings = true;
  const walls = clean_open_walls(value.openWalls, rooms, false);
  if (walls.length) plan.openWalls = walls;
  const stairs = read_stairs(lists.stairs ?? [], cols, rows, plan.floors);
  if (stairs.length) plan.stairs = stairs;
  const vehicles = read_vehicles(lists.vehicles ?? [], roomOf);
  if (vehicles.length) plan.vehicles = vehicles;
  if (lists.features) plan.features = read_features(lists.features);
  if (value.yardRing === true) plan.yardRing = 2;
  else if (finite(value.yardRing)) plan.yardRing = clamp(Math.round(value.yardRing), 0, 64);
  const door = read_front_door(value.frontDoor, roomIds);
  if (door) plan.frontDoor = door;
  if (typeof value.locked === "boolean") plan.locked = value.locked;
  if (value.locked === false && is_object(value.unlockedWith)) plan.unlockedWith = read_placements(value.unlockedWith);
}

export function normalise_house(value: unknown): NormaliseResult {
  if (!is_object(value)) return { ok: false, error: "The reply was not a house plan." };
  if (!Array.isArray(value.rooms)) return { ok: false, error: "The reply had no rooms in it." };
  const notes: string[] = [];
  const name = read_text(value.name) ?? "My home";
  const style = read_style(value.style, notes);
  const palette = read_palette(value.palette, style);
  const g = is_object(value.grid) ? value.grid : {};
  const cols = clamp(read_int(g.cols) ?? 16, 4, LIMITS.grid);
  const rows = clamp(read_int(g.rows) ?? 10, 4, LIMITS.grid);
  const lists = read_lists(value, notes);

  const { rooms, colours, roomIds } = read_rooms(lists.rooms ?? [], cols, rows, notes);
  const highest = rooms.reduce((m, r) => Math.max(m, r.floor), -1);
  const floors = clamp(Math.max(1, read_int(value.floors) ?? 1, highest + 1), 1, LIMITS.floors);
  const roomOf: RoomOf = (v) => {
    if (v === null || v === undefined) return { id: null, lost: false };
    return typeof v === "string" && roomIds.has(v) ? { id: v, lost: false } : { id: null, lost: true };
  };
  const devices = read_devices(lists.devices ?? [], roomOf, notes);
  const staff = read_staff(lists.staff ?? [], roomOf, notes);
  const plan: HousePlan = { version: 1, name, style, palette, grid: { cols, rows }, floors, rooms: [], devices, staff };
  read_extras(plan, value, lists, rooms, roomIds, roomOf, notes);

  plan.rooms = fill_room_colours(
    rooms.map((r, i) => {
      const c = colours[i];
      return { ...r, ...(c.floorColor ? { floorColor: c.floorColor } : {}), ...(c.wallColor ? { wallColor: c.wallColor } : {}) };
    }),
    palette,
  );
  return { ok: true, notes, house: order_plan(plan) };
}

function read_placements(v: Obj): Placements {
  const out: Placements = { devices: {}, staff: {}, vehicles: {} };
  if (is_object(v.devices))
    for (const [id, e] of Object.entries(v.devices)) {
      if (id === "__proto__" || !is_object(e) || typeof e.roomId !== "string") continue;
      const entry: Placements["devices"][string] = { roomId: e.roomId };
      if (Number.isInteger(e.x)) entry.x = e.x as number;
      if (Number.isInteger(e.y)) entry.y = e.y as number;
      out.devices[id] = entry;
    }
  for (const k of ["staff", "vehicles"] as const) {
    const map = v[k];
    if (is_object(map)) for (const [id, room] of Object.entries(map)) if (id !== "__proto__" && typeof room === "string") out[k][id] = room;
  }
  return out;
}

// ---- the design lock ----

export function placement_snapshot(house: HousePlan): Placements {
  const ids = new Set(house.rooms.map((r) => r.id));
  const snap: Placements = { devices: {}, staff: {}, vehicles: {} };
  for (const d of house.devices) {
    if (d.roomId === null || !ids.has(d.roomId)) continue;
    const entry: Placements["devices"][string] = { roomId: d.roomId };
    if (d.x !== undefined || d.y !== undefined) {
      if (d.x !== undefined) entry.x = d.x;
      if (d.y !== undefined) entry.y = d.y;
    }
    snap.devices[d.id] = entry;
  }
  for (const s of house.staff) if (s.roomId !== null && ids.has(s.roomId)) snap.staff[s.agentId] = s.roomId;
  for (const v of house.vehicles ?? []) if (v.roomId !== null && ids.has(v.roomId)) snap.vehicles[v.id] = v.roomId;
  return snap;
}

const EMPTY_SNAPSHOT: Placements = { devices: {}, staff: {}, vehicles: {} };

/** While unlocked, devices, vehicles and staff go back to where the snapshot put them. */
export function apply_placements(house: HousePlan): HousePlan {
  if (house.locked === true) return house;
  const snap = house.unlockedWith ?? EMPTY_SNAPSHOT;
  const byId = new Map(house.rooms.map((r) => [r.id, r]));
  const devices = house.devices.map((d) => {
    const { x: _x, y: _y, ...rest } = d;
    const s = Object.hasOwn(snap.devices, d.id) ? snap.devices[d.id] : undefined;
    const room = s ? byId.get(s.roomId) : undefined;
    if (!s || !room || (s.x !== undefined && s.x >= room.w) || (s.y !== undefined && s.y >= room.h)) return { ...rest, roomId: null };
    const out: HouseDevice = { ...rest, roomId: s.roomId };
    if (s.x !== undefined) out.x = s.x;
    if (s.y !== undefined) out.y = s.y;
    return out;
  });
  const out: HousePlan = { ...house, devices };
  if (house.vehicles) {
    out.vehicles = house.vehicles.map((v) => {
      const roomId = Object.hasOwn(snap.vehicles, v.id) ? snap.vehicles[v.id] : undefined;
      const room = roomId !== undefined ? byId.get(roomId) : undefined;
      return { ...v, roomId: room && (room.kind === "garage" || room.kind === "driveway") ? room.id : null };
    });
  }
  out.staff = Object.entries(snap.staff)
    .filter(([, roomId]) => byId.has(roomId))
    .map(([agentId, roomId]) => ({ agentId, roomId }));
  return out;
}

export function lock_house(house: HousePlan): HousePlan {
  const applied = apply_placements({ ...house, locked: false });
  const { unlockedWith: _u, ...rest } = applied;
  return order_plan({ ...rest, locked: true });
}

export function unlock_house(house: HousePlan): HousePlan {
  return order_plan({ ...house, locked: false, unlockedWith: placement_snapshot(house) });
}

/** The lock state a changed plan takes from the plan it replaces. */
export function settle_lock(previous: HousePlan | null | undefined, next: HousePlan): HousePlan {
  if (!previous || previous.rooms.length === 0) return order_plan({ ...next, locked: false, unlockedWith: placement_snapshot(next) });
  if (previous.locked === true) {
    const { unlockedWith: _u, ...rest } = next;
    return order_plan({ ...rest, locked: true });
  }
  return order_plan(apply_placements({ ...next, locked: false, unlockedWith: previous.unlockedWith ?? EMPTY_SNAPSHOT }));
}

/** A loaded plan without a lock state: locked when anything is placed, else unlocked. */
export function settle_loaded_lock(house: HousePlan): HousePlan {
  if (typeof house.locked === "boolean") return house;
  const ids = new Set(house.rooms.map((r) => r.id));
  const placed = [...house.devices, ...house.staff].some((p) => p.roomId !== null && ids.has(p.roomId));
  return placed ? order_plan({ ...house, locked: true }) : unlock_house(house);
}

/** While unlocked: who the snapshot places but the plan no longer does. */
export function unplaced_since_unlock(house: HousePlan, staffList: readonly { id: string; name: string }[]): string[] {
  if (house.locked !== false || !house.unlockedWith) return [];
  const snap = house.unlockedWith;
  const names: string[] = [];
  for (const d of house.devices) if (Object.hasOwn(snap.devices, d.id) && d.roomId === null) names.push(d.name);
  for (const v of house.vehicles ?? []) if (Object.hasOwn(snap.vehicles, v.id) && v.roomId === null) names.push(v.name);
  const placed = new Set(house.staff.filter((s) => s.roomId !== null).map((s) => s.agentId));
  for (const id of Object.keys(snap.staff))
    if (!placed.has(id)) names.push(staffList.find((s) => s.id === id)?.name ?? id);
  return names;
}

// ---- open walls ----

const inRange = (v: unknown, lo: number, hi: number): v is number => Number.isInteger(v) && (v as number) >= lo && (v as number) <= hi;

// A unit piece as one number whose order is the sort order: floor, then dir
// ("h" first), then the line, then the position along it.
const SPAN = 65;
const piece_key = (floor: number, dir: number, line: number, pos: number) => ((floor * 2 + dir) * SPAN + line) * SPAN + pos;

/** The valid runs of open wall, merged and sorted; lenient keeps the valid pieces of a partly valid run. */
export function clean_open_walls(list: unknown, rooms: readonly Pick<HouseRoom, "kind" | "x" | "y" | "w" | "h" | "floor">[], lenient: boolean): OpenWall[] {
  if (!Array.isArray(list)) return [];
  const byFloor = new Map<number, number[]>();
  rooms.forEach((r, i) => {
    if (is_yard(r.kind)) return;
    const on = byFloor.get(r.floor);
    if (on) on.push(i);
    else byFloor.set(r.floor, [i]);
  });
  const kept: number[] = [];
  const pieces: number[] = [];
  for (const e of list.slice(0, LIMITS.openWallEntries)) {
    if (!is_object(e) || !inRange(e.floor, 0, 64) || (e.dir !== "h" && e.dir !== "v") || !inRange(e.x, 0, 64) || !inRange(e.y, 0, 64) || !inRange(e.len, 1, 64)) continue;
    const h = e.dir === "h";
    // The rooms (in plan order) holding the tiles before and after the run's line.
    const line = h ? e.y : e.x;
    const from = h ? e.x : e.y;
    const to = from + e.len;
    const before: (typeof rooms)[number][] = [];
    const after: (typeof rooms)[number][] = [];
    for (const i of byFloor.get(e.floor) ?? []) {
      const r = rooms[i];
      const lo = h ? r.y : r.x;
      const hi = h ? r.y + r.h : r.x + r.w;
      const a0 = h ? r.x : r.y;
      const a1 = h ? r.x + r.w : r.y + r.h;
      if (a1 <= from || a0 >= to) continue;
      if (lo <= line - 1 && line - 1 < hi) before.push(r);
      if (lo <= line && line < hi) after.push(r);
    }
    const owner = (list: readonly (typeof rooms)[number][], p: number) => {
      for (const r of list) {
        const a0 = h ? r.x : r.y;
        if (a0 <= p && p < a0 + (h ? r.w : r.h)) return r;
      }
      return undefined;
    };
    pieces.length = 0;
    let all = true;
    for (let p = from; p < to; p++) {
      const a = owner(before, p);
      const b = owner(after, p);
      if (a && b && a !== b) pieces.push(piece_key(e.floor, h ? 0 : 1, line, p));
      else all = false;
    }
    if (lenient || all) kept.push(...pieces);
  }
  const sorted = Int32Array.from(kept).sort();
  const runs: OpenWall[] = [];
  let last: OpenWall | undefined;
  let lastKey = -1;
  for (const key of sorted) {
    if (key === lastKey) continue;
    const pos = key % SPAN;
    const line = Math.floor(key / SPAN) % SPAN;
    const fd = Math.floor(key / (SPAN * SPAN));
    if (last && key === lastKey + 1 && pos !== 0 && last.len < 64) {
      last.len++;
    } else {
      const floor = fd >> 1;
      last = fd & 1 ? { floor, dir: "v", x: line, y: pos, len: 1 } : { floor, dir: "h", x: pos, y: line, len: 1 };
      runs.push(last);
      if (runs.length > LIMITS.openWallRuns) break;
    }
    lastKey = key;
  }
  return runs.slice(0, LIMITS.openWallRuns);
}

/** The unit pieces of the open-wall runs, as "floor|dir|x|y". */
export function open_wall_keys(list: readonly OpenWall[] | undefined): Set<string> {
  const keys = new Set<string>();
  for (const r of (list ?? []).slice(0, LIMITS.openWallRuns)) {
    if (!inRange(r.len, 1, 64)) continue;
    for (let k = 0; k < r.len; k++) keys.add(r.dir === "h" ? `${r.floor}|h|${r.x + k}|${r.y}` : `${r.floor}|v|${r.x}|${r.y + k}`);
  }
  return keys;
}

export function shift_open_walls(list: readonly OpenWall[], dx: number, dy: number): OpenWall[] {
  return list.map((r) => ({ ...r, x: r.x + dx, y: r.y + dy }));
}

/** Re-cleans the open walls against the plan's rooms (lenient); the same object when nothing changed. */
export function reclean_open_walls(house: HousePlan): HousePlan {
  if (!house.openWalls) return house;
  const walls = clean_open_walls(house.openWalls, house.rooms, true);
  const same = walls.length === house.openWalls.length && walls.every((w, i) => {
    const o = house.openWalls![i];
    return o.floor === w.floor && o.dir === w.dir && o.x === w.x && o.y === w.y && o.len === w.len;
  });
  if (same) return house;
  const { openWalls: _o, ...rest } = house;
  return order_plan(walls.length ? { ...rest, openWalls: walls } : rest);
}

// ---- the yard ring ----

/** The tiles a feature covers for the yard ring; null for a front walkway. */
function feature_box(f: HouseFeature): { x0: number; y0: number; x1: number; y1: number } | null {
  if (f.front) return null;
  if (f.kind === "walkway" || f.kind === "fence") {
    const w = f.w ?? (f.kind === "walkway" ? 1 : 0);
    const h = f.h ?? (f.kind === "walkway" ? 1 : 0);
    const x0 = Math.floor(f.x);
    const y0 = Math.floor(f.y);
    return { x0, y0, x1: Math.max(x0 + 1, Math.ceil(f.x + w)), y1: Math.max(y0 + 1, Math.ceil(f.y + h)) };
  }
  const x0 = Math.floor(f.x);
  const y0 = Math.floor(f.y);
  return { x0, y0, x1: x0 + 1, y1: y0 + 1 };
}

/** Grows the grid so 10 tiles of yard lie round everything on the plan (up to 64 tiles). */
export function add_yard_ring(house: HousePlan): HousePlan {
  const RING = LIMITS.yardRing;
  let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
  const take = (a: number, b: number, c: number, d: number) => {
    x0 = Math.min(x0, a); y0 = Math.min(y0, b); x1 = Math.max(x1, c); y1 = Math.max(y1, d);
  };
  for (const r of house.rooms) take(r.x, r.y, r.x + r.w, r.y + r.h);
  for (const s of house.stairs ?? []) take(s.x, s.y, s.x + 1, s.y + 1);
  for (const f of house.features ?? []) {
    const b = feature_box(f);
    if (b) take(b.x0, b.y0, b.x1, b.y1);
  }
  if (x0 === Infinity) return house.yardRing === RING ? house : order_plan({ ...house, yardRing: RING });
  const axis = (size: number, lo: number, hi: number) => {
    let lead = Math.max(0, RING - lo);
    let trail = Math.max(0, RING - (size - hi));
    let excess = size + lead + trail - LIMITS.grid;
    if (excess > 0) {
      const t = Math.min(trail, excess);
      trail -= t;
      excess -= t;
      lead -= Math.min(lead, excess);
    }
    return { lead, trail };
  };
  const ax = axis(house.grid.cols, x0, x1);
  const ay = axis(house.grid.rows, y0, y1);
  if (!ax.lead && !ax.trail && !ay.lead && !ay.trail && house.yardRing === RING) return house;
  const dx = ax.lead;
  const dy = ay.lead;
  const out: HousePlan = {
    ...house,
    grid: { cols: house.grid.cols + ax.lead + ax.trail, rows: house.grid.rows + ay.lead + ay.trail },
    rooms: dx || dy ? house.rooms.map((r) => ({ ...r, x: r.x + dx, y: r.y + dy })) : house.rooms,
    yardRing: RING,
  };
  if (dx || dy) {
    if (house.stairs) out.stairs = house.stairs.map((s) => ({ ...s, x: s.x + dx, y: s.y + dy }));
    if (house.features) out.features = house.features.map((f) => (f.front ? f : { ...f, x: f.x + dx, y: f.y + dy }));
    if (house.openWalls) out.openWalls = shift_open_walls(house.openWalls, dx, dy);
  }
  return order_plan(out);
}
