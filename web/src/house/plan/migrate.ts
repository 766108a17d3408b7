// Bringing plans written by earlier versions up to date: the yard ring, the
// walkway rooms turned into landscaping, a stored front door with its walkway,
// and the default landscaping of a plan that never had any.

import { LAWN_KINDS, type HouseDevice, type HouseFeature, type HousePlan, type HouseRoom } from "./kinds";
import { add_yard_ring, order_plan, unique_id } from "./model";
import { clear_front_walkway, default_landscaping, derived_front_door, front_walkway_tiles, side_span } from "./derive";

export type MigrationTag = "pre-rc9" | "pre-rc10" | "pre-rc11" | "pre-rc12";

const is_front_walkway = (f: HouseFeature) => f.kind === "walkway" && f.front !== undefined;

/** The tag of the copy kept before a migration, from the plan as loaded. */
export function migration_tag(house: HousePlan): MigrationTag {
  if (!house.features) return "pre-rc9";
  if (house.features.some(is_front_walkway)) return "pre-rc10";
  return house.yardRing !== undefined ? "pre-rc12" : "pre-rc11";
}

/** Whether two plans are the same document. */
export function same_plan(a: HousePlan, b: HousePlan): boolean {
  return a === b || JSON.stringify(a) === JSON.stringify(b);
}

const touches = (a: HouseRoom, b: HouseRoom) =>
  a.floor === b.floor &&
  ((a.x + a.w === b.x || b.x + b.w === a.x) && a.y < b.y + b.h && b.y < a.y + a.h ||
    (a.y + a.h === b.y || b.y + b.h === a.y) && a.x < b.x + b.w && b.x < a.x + a.w);

const base_name = (name: string) => name.replace(/ \d+$/, "");

/** Lawn, garden and yard pieces split around a walkway room, joined back into one. */
function join_split_pieces(house: HousePlan, walk: HouseRoom): HousePlan {
  const pieces = house.rooms.filter((r) => r !== walk && r.floor === walk.floor && LAWN_KINDS.includes(r.kind) && touches(r, walk));
  const groups = new Map<string, HouseRoom[]>();
  for (const p of pieces) {
    const key = `${p.kind}\n${base_name(p.name)}`;
    groups.set(key, [...(groups.get(key) ?? []), p]);
  }
  let out = house;
  for (const group of groups.values()) {
    if (group.length < 2) continue;
    const x0 = Math.min(...group.map((r) => r.x)), y0 = Math.min(...group.map((r) => r.y));
    const x1 = Math.max(...group.map((r) => r.x + r.w)), y1 = Math.max(...group.map((r) => r.y + r.h));
    const ox = Math.max(0, Math.min(x1, walk.x + walk.w) - Math.max(x0, walk.x));
    const oy = Math.max(0, Math.min(y1, walk.y + walk.h) - Math.max(y0, walk.y));
    // Every other room inside the box would be covered by the joined piece.
    const inside = out.rooms.filter((r) => r.floor === walk.floor && r !== walk && !group.includes(r) && r.x < x1 && x0 < r.x + r.w && r.y < y1 && y0 < r.y + r.h);
    if (inside.length || group.reduce((s, r) => s + r.w * r.h, 0) + ox * oy !== (x1 - x0) * (y1 - y0)) continue;
    const keep = group.find((r) => r.name === base_name(r.name)) ?? group[0];
    const joined: HouseRoom = { ...keep, name: base_name(keep.name), x: x0, y: y0, w: x1 - x0, h: y1 - y0 };
    const from = new Map(group.map((r) => [r.id, r]));
    const devices = out.devices.map((d): HouseDevice => {
      const piece = d.roomId !== null ? from.get(d.roomId) : undefined;
      if (!piece) return d;
      const moved: HouseDevice = { ...d, roomId: keep.id };
      if (d.x !== undefined) moved.x = d.x + piece.x - x0;
      if (d.y !== undefined) moved.y = d.y + piece.y - y0;
      return moved;
    });
    const staff = out.staff.map((s) => (s.roomId !== null && from.has(s.roomId) ? { ...s, roomId: keep.id } : s));
    const vehicles = out.vehicles?.map((v) => (v.roomId !== null && from.has(v.roomId) ? { ...v, roomId: keep.id } : v));
    const rooms = out.rooms.filter((r) => !from.has(r.id) || r === keep).map((r) => (r === keep ? joined : r));
    out = { ...out, rooms, devices, staff, ...(vehicles ? { vehicles } : {}) };
  }
  return out;
}

function without_room(house: HousePlan, id: string): HousePlan {
  const devices = house.devices.map((d) => {
    if (d.roomId !== id) return d;
    const { x: _x, y: _y, ...rest } = d;
    return { ...rest, roomId: null };
  });
  const vehicles = house.vehicles?.map((v) => (v.roomId === id ? { ...v, roomId: null } : v));
  return {
    ...house,
    rooms: house.rooms.filter((r) => r.id !== id),
    devices,
    staff: house.staff.filter((s) => s.roomId !== id),
    ...(vehicles ? { vehicles } : {}),
  };
}

/** The plan brought up to date; running it on its own result changes nothing. */
export function migrate_house(input: HousePlan): HousePlan {
  let house = add_yard_ring(input);
  const landscaping = house.features ? [] : default_landscaping(house);
  let features: HouseFeature[] = [...(house.features ?? [])];
  const taken = () => features.map((f) => f.id);

  // Walkway rooms become walkway features.
  const walkways = house.rooms.filter((r) => r.kind === "walkway");
  const frontRoom = house.frontDoor && !features.some(is_front_walkway)
    ? walkways.find((r) => r.floor === 0 && (r.id.startsWith("front-walkway") || r.name === "Front walkway"))
    : undefined;
  for (const walk of walkways) {
    if (walk === frontRoom) {
      house = without_room(join_split_pieces(house, walk), walk.id);
      const side = house.frontDoor!.side;
      const across = side === "n" || side === "s" ? walk.w : walk.h;
      const along = side === "n" || side === "s" ? walk.h : walk.w;
      const width = Math.min(3, Math.max(1, across));
      const length = Math.max(1, Math.min(along, clear_front_walkway(house, width, along)));
      features.push({ id: unique_id(walk.id, taken()), kind: "walkway", name: walk.name, x: walk.x, y: walk.y, front: { length, width } });
    } else {
      house = without_room(house, walk.id);
      features.push({ id: unique_id(walk.id, taken()), kind: "walkway", name: walk.name, x: walk.x, y: walk.y, w: walk.w, h: walk.h });
    }
  }
  house = { ...house, features };

  // A front door worked out from the rooms is stored, with a walkway out from it.
  if (!house.frontDoor) {
    const derived = derived_front_door(house);
    const room = derived ? house.rooms.find((r) => r.id === derived.roomId) : undefined;
    if (derived && room) {
      const snapped = { ...derived, at: Math.round(derived.at - 0.5) + 0.5 };
      const check = derived_front_door({ ...house, frontDoor: snapped });
      const door = check && check.roomId === snapped.roomId && check.side === snapped.side && check.at === snapped.at ? snapped : derived;
      house = { ...house, frontDoor: door };
      if (house.style !== "apartment" && !features.some(is_front_walkway)) {
        const line = side_span(room, door.side).line;
        const grounds = house.rooms.filter((r) => r.floor === 0);
        const far = {
          n: line - Math.min(...grounds.map((r) => r.y)),
          s: Math.max(...grounds.map((r) => r.y + r.h)) - line,
          w: line - Math.min(...grounds.map((r) => r.x)),
          e: Math.max(...grounds.map((r) => r.x + r.w)) - line,
        }[door.side];
        const length = clear_front_walkway(house, 1, far > 0 ? far : 3);
        if (length > 0) features.push({ id: unique_id("front-walkway", taken()), kind: "walkway", name: "Front walkway", x: 0, y: 0, front: { length, width: 1 } });
      }
    }
  }

  // Front walkways become plain walkways on the tiles they cover.
  features = features.flatMap((f) => {
    if (!is_front_walkway(f)) return [f];
    const rect = front_walkway_tiles(house, f);
    if (!rect) return [];
    const { front: _f, seed: _s, ...rest } = f;
    return [{ ...rest, x: rect.x, y: rect.y, w: rect.w, h: rect.h }];
  });
  features.push(...landscaping.map((f) => ({ ...f, id: unique_id(f.id, taken()) })));
  return add_yard_ring(order_plan({ ...house, features }));
}
