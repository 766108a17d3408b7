import { describe, expect, it } from "vitest";
import { DEVICE_KINDS, ROOM_KINDS, type HousePlan } from "./kinds";
import {
  LIMITS, add_yard_ring, clean_open_walls, is_object, lock_house, new_house, normalise_house, open_wall_keys, reclean_open_walls,
  settle_loaded_lock, settle_lock, slug, unique_id, unlock_house, unplaced_since_unlock,
} from "./model";

const plan = (value: unknown) => {
  const r = normalise_house(value);
  if (!r.ok) throw new Error(r.error);
  return r;
};

// A small seeded generator, so a failure names the case that shows it.
function rng(seed: number) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function generators(r: () => number) {
  const int = (lo: number, hi: number) => lo + Math.floor(r() * (hi - lo + 1));
  const pick = <T,>(list: readonly T[]): T => list[int(0, list.length - 1)];
  const text = () => pick(["", " ", "Living", "TV", "tv", "Café", "lawn-2", "__proto__", "a b", "x".repeat(int(1, 5)), "Lounge 3"]);
  const any = (depth: number): unknown => {
    switch (int(0, depth > 2 ? 5 : 7)) {
      case 0: return null;
      case 1: return r() < 0.5;
      case 2: return pick([0, -1, 1.5, 64, 65, 1e9, -0.5, Number.MAX_SAFE_INTEGER]);
      case 3: return text();
      case 4: return String(int(-5, 70));
      case 5: return pick(["#abc", "#A0B0C0", "#abcd", "red"]);
      case 6: return Array.from({ length: int(0, 4) }, () => any(depth + 1));
      default: return Object.fromEntries(Array.from({ length: int(0, 4) }, () => [pick(["x", "y", "id", "kind", "rooms", "w"]), any(depth + 1)]));
    }
  };
  // A number, usually in range, sometimes not a number at all.
  const num = (lo: number, hi: number) => (r() < 0.85 ? int(lo, hi) : any(2));
  const roomIds = ["a", "b", "lawn", "kitchen", "missing"];
  const roomish = () => (r() < 0.1 ? any(1) : {
    id: r() < 0.7 ? pick(roomIds) : any(2), name: r() < 0.7 ? text() : any(2), kind: r() < 0.8 ? pick(ROOM_KINDS) : any(2),
    x: num(-3, 20), y: num(-3, 14), w: num(0, 12), h: num(0, 9), floor: num(-1, 65), floorColor: any(2),
  });
  const house = (): Record<string, unknown> => {
    const list = <T,>(n: number, f: () => T) => Array.from({ length: int(0, n) }, f);
    return {
      version: any(2), name: any(2), style: pick(["single", "Town house", "castle", "", 3]),
      palette: r() < 0.5 ? { wall: any(2), floor: "#123", roof: any(2) } : any(1),
      grid: r() < 0.8 ? { cols: num(2, 70), rows: num(2, 70) } : any(1),
      floors: num(-1, 70),
      rooms: list(r() < 0.05 ? 320 : 24, roomish),
      devices: list(12, () => ({ id: any(2), name: r() < 0.5 ? text() : any(2), kind: r() < 0.7 ? pick(DEVICE_KINDS) : any(2), roomId: r() < 0.8 ? pick(roomIds) : any(2), ip: any(2), x: num(-2, 10), y: any(2), online: any(2), seen: any(2) })),
      staff: list(8, () => ({ agentId: r() < 0.8 ? pick(["chef", "tutor", "x"]) : any(2), roomId: r() < 0.8 ? pick(roomIds) : any(2) })),
      roof: any(2),
      openings: list(8, () => ({ id: any(2), roomId: pick(roomIds), side: pick(["n", "s", "e", "w", "up"]), at: num(-2, 10), kind: pick(["door", "window", "hatch"]) })),
      exactOpenings: any(2),
      openWalls: list(8, () => ({ floor: num(0, 3), dir: pick(["h", "v", "z"]), x: num(0, 16), y: num(0, 12), len: num(0, 6) })),
      stairs: list(4, () => ({ id: any(2), kind: any(2), x: num(-2, 20), y: num(-2, 20), floor: num(-2, 70), dir: any(2) })),
      vehicles: list(4, () => ({ id: any(2), name: any(2), kind: any(2), ev: any(2), color: any(2), roomId: pick(roomIds) })),
      features: r() < 0.8 ? list(8, () => ({ id: pick(["f1", "f2", "f3", "", 4]), kind: pick(["shrub", "walkway", "tree", "rock"]), name: pick(["Shrub", 1]), x: num(-70, 140), y: num(-70, 140), w: any(2), front: r() < 0.3 ? { length: num(0, 70), width: num(0, 4) } : undefined })) : any(1),
      yardRing: pick([true, false, 3.6, -4, 100, "10", undefined]),
      frontDoor: { roomId: pick(roomIds), side: pick(["n", "s", "q"]), at: num(-1, 6), width: pick([1, 2, 4, undefined]) },
      locked: any(2),
      unlockedWith: { devices: { a: { roomId: "a", x: 1 }, b: any(2) }, staff: { chef: "a", x: 3 }, vehicles: any(2) },
    };
  };
  return { any, house, int };
}

function problems(h: HousePlan): string[] {
  const out: string[] = [];
  const ids = new Set<string>();
  for (const r of h.rooms) {
    if (ids.has(r.id)) out.push(`repeated room id ${r.id}`);
    ids.add(r.id);
    if (!ROOM_KINDS.includes(r.kind)) out.push(`kind ${r.kind}`);
    if (r.x < 0 || r.y < 0 || r.w < 1 || r.h < 1 || r.x + r.w > h.grid.cols || r.y + r.h > h.grid.rows) out.push(`${r.id} outside the grid`);
    if (r.floor < 0 || r.floor >= h.floors || h.floors > 64) out.push(`${r.id} on floor ${r.floor}`);
  }
  const tiles = new Set<string>();
  for (const r of h.rooms)
    for (let y = r.y; y < r.y + r.h; y++)
      for (let x = r.x; x < r.x + r.w; x++) {
        const k = `${r.floor}|${x}|${y}`;
        if (tiles.has(k)) out.push(`tile ${k} shared`);
        tiles.add(k);
      }
  const room = (id: string | null, what: string) => {
    if (id !== null && !ids.has(id)) out.push(`${what} names missing room ${id}`);
  };
  const unique = (list: readonly { id: string }[] | undefined, what: string) => {
    const seen = new Set(list?.map((e) => e.id));
    if (seen.size !== (list?.length ?? 0)) out.push(`repeated ${what} id`);
  };
  h.devices.forEach((d) => room(d.roomId, "device"));
  h.staff.forEach((s) => room(s.roomId, "staff"));
  h.vehicles?.forEach((v) => room(v.roomId, "vehicle"));
  h.openings?.forEach((o) => room(o.roomId, "opening"));
  if (h.frontDoor) room(h.frontDoor.roomId, "front door");
  unique(h.devices, "device");
  unique(h.openings, "opening");
  unique(h.stairs, "stairs");
  unique(h.vehicles, "vehicle");
  unique(h.features, "feature");
  if (new Set(h.staff.map((s) => s.agentId)).size !== h.staff.length) out.push("repeated staff");
  const limits: [unknown[] | undefined, number][] = [[h.rooms, 300], [h.devices, 500], [h.staff, 50], [h.openings, 1000], [h.stairs, 64], [h.vehicles, 50], [h.features, 500], [h.openWalls, 128]];
  for (const [list, limit] of limits) if ((list?.length ?? 0) > limit) out.push(`a list past ${limit}`);
  return out;
}

describe("normalise_house over random values and plans", () => {
  it("never throws, fails only on a non-object or missing rooms, and answers a valid plan that reads as itself", () => {
    for (let seed = 1; seed <= 400; seed++) {
      const r = rng(seed);
      const g = generators(r);
      const value = seed % 4 === 0 ? g.any(0) : g.house();
      let result: ReturnType<typeof normalise_house>;
      expect(() => (result = normalise_house(value)), `seed ${seed}`).not.toThrow();
      result = result!;
      const fails = !is_object(value) || !Array.isArray(value.rooms);
      expect(result.ok, `seed ${seed}`).toBe(!fails);
      if (!result.ok) {
        expect(result.error).toBe(!is_object(value) ? "The reply was not a house plan." : "The reply had no rooms in it.");
        continue;
      }
      expect(problems(result.house), `seed ${seed}`).toEqual([]);
      const again = normalise_house(JSON.parse(JSON.stringify(result.house)));
      expect(again, `seed ${seed}`).toEqual({ ok: true, notes: [], house: result.house });
      expect(JSON.stringify(again.ok && again.house), `seed ${seed}: key order`).toBe(JSON.stringify(result.house));
    }
  });
});

describe("normalise_house notes and repairs", () => {
  it("answers its two errors", () => {
    expect(normalise_house([])).toEqual({ ok: false, error: "The reply was not a house plan." });
    expect(normalise_house("house")).toEqual({ ok: false, error: "The reply was not a house plan." });
    expect(normalise_house({ rooms: {} })).toEqual({ ok: false, error: "The reply had no rooms in it." });
  });

  it("fills an empty plan with the defaults in the written key order", () => {
    const { house, notes } = plan({ rooms: [], style: "Semi Detached" });
    expect(notes).toEqual([]);
    expect(house).toEqual({ ...new_house("two-storey") });
    expect(Object.keys(plan({ rooms: [], features: [], yardRing: 4, locked: true, roof: "HIP" }).house)).toEqual(
      ["version", "name", "style", "palette", "grid", "floors", "rooms", "devices", "staff", "roof", "features", "yardRing", "locked"]);
  });

  it.each([
    ["a room wider than the grid is narrowed without a note", { grid: { cols: 8, rows: 6 }, rooms: [{ kind: "living", w: 20, h: "2" }] }, [0, 0, 8, 2], []],
    ["a room partly outside is moved back", { rooms: [{ name: "Den", x: 14, y: -2, w: 4, h: 3 }] }, [12, 0, 4, 3], ["Moved Den to fit the 16 by 10 plan."]],
  ])("%s", (_t, value, rect, notes) => {
    const r = plan(value);
    const room = r.house.rooms[0];
    expect([room.x, room.y, room.w, room.h]).toEqual(rect);
    expect(r.notes).toEqual(notes);
  });

  it("moves overlapping rooms to the nearest free spot, shrinks them, or leaves them out", () => {
    const spread = plan({ rooms: ["A", "B", "C"].map((name) => ({ name, x: 0, y: 0, w: 4, h: 4 })) });
    expect(spread.house.rooms.map((r) => [r.name, r.x, r.y])).toEqual([["A", 0, 0], ["B", 4, 0], ["C", 0, 4]]);
    expect(spread.notes).toEqual(["Moved B away from A on floor 1.", "Moved C away from A on floor 1."]);

    const tight = plan({ grid: { cols: 4, rows: 4 }, rooms: [{ name: "A", w: 4, h: 3 }, { name: "B", w: 4, h: 2, floor: 0 }, { name: "C", w: 2, h: 2 }, { name: "D", w: 2, h: 2, floor: 1 }] });
    expect(tight.house.rooms.map((r) => [r.name, r.x, r.y, r.w, r.h, r.floor])).toEqual([["A", 0, 0, 4, 3, 0], ["B", 0, 3, 4, 1, 0], ["D", 0, 0, 2, 2, 1]]);
    expect(tight.notes).toEqual([
      "Moved B away from A on floor 1 and made it smaller, 4 by 1.",
      "Left out C. It overlapped A on floor 1, and there was no space left on that floor.",
    ]);
  });

  it("reads floors, names, ids and kinds with their notes", () => {
    const r = plan({
      floors: 0, style: "castle",
      rooms: [{ kind: "bedroom", floor: 2 }, { kind: "Sauna", name: "Steam" }, 7, { floor: 64, name: "Attic" }, { id: "Bedroom", kind: " LAWN ", x: 5 }],
      devices: [{ name: "TV" }, { name: "TV", roomId: "gone" }, { hostname: "printer.local" }, "x", {}],
      staff: [{ agentId: "chef", roomId: "bedroom" }, { agentId: "chef", roomId: null }, { agentId: "tutor", roomId: "gone" }],
    });
    expect(r.house.style).toBe("two-storey");
    expect(r.house.floors).toBe(3);
    expect(r.house.rooms.map((x) => [x.id, x.name, x.kind])).toEqual([["bedroom", "Bedroom", "bedroom"], ["steam", "Steam", "other"], ["bedroom-2", "Lawn", "lawn"]]);
    expect(r.house.devices.map((d) => [d.id, d.name, d.roomId])).toEqual([["tv", "TV", null], ["tv-2", "TV", null], ["printer-local", "printer.local", null], ["device-5", "Device 5", null]]);
    expect(r.house.staff).toEqual([{ agentId: "chef", roomId: "bedroom" }, { agentId: "tutor", roomId: null }]);
    expect(r.notes).toEqual([
      'Tovrin did not know the home type "castle". It used Two-storey house.',
      'Tovrin did not know the room type "Sauna". It used Other.',
      "Left out room 3. Tovrin could not read it.",
      "Left out Attic. Tovrin draws 64 floors at most.",
      "TV is Unplaced because its room is not in the house.",
      "A staff member is Unplaced because their room is not in the house.",
    ]);
  });

  it("cuts long lists with a note and drops what it cannot use", () => {
    const r = plan({
      rooms: [{ id: "hall", kind: "hall", w: 4, h: 4 }],
      openings: [...Array.from({ length: 1001 }, () => ({ roomId: "hall", side: "N", at: "2", kind: "window" }))],
      yardRing: true,
      features: [
        { id: "w", kind: "walkway", name: "Path", x: 1, y: 200, w: 90, front: { length: 3.4, width: 1 } },
        { id: "t", kind: "tree", name: "Oak", x: 2, y: 3, front: { length: 3, width: 1 } },
        { id: "w2", kind: "walkway", name: "Long", x: 1, y: 2, front: { length: 65, width: 1 } },
        { id: "w", kind: "shrub", name: "Again", x: 0, y: 0 },
      ],
      frontDoor: { roomId: "hall", side: "s", at: 1.5, width: 4 },
      locked: false,
      unlockedWith: { devices: { tv: { roomId: "hall", x: 1.5 }, __proto__: { roomId: "hall" } }, staff: { chef: "hall", bad: 3 } },
    });
    expect(r.notes).toEqual(["Tovrin read the first 1,000 doors and windows and left out the rest."]);
    expect(r.house.openings!.map((o) => o.id).slice(0, 3)).toEqual(["hall-n-window", "hall-n-window-2", "hall-n-window-3"]);
    expect(r.house.yardRing).toBe(2);
    expect(r.house.features).toEqual([{ id: "w", kind: "walkway", name: "Path", x: 1, y: 128, w: 64, front: { length: 3, width: 1 } }]);
    expect(r.house.frontDoor).toEqual({ roomId: "hall", side: "s", at: 1.5 });
    expect(r.house.unlockedWith).toEqual({ devices: { tv: { roomId: "hall" } }, staff: { chef: "hall" }, vehicles: {} });
  });
});

describe("open walls", () => {
  // A living room above a kitchen, a lawn and a bedroom: the wall at y 2 runs over all three.
  const rooms = [
    { kind: "living", x: 0, y: 0, w: 3, h: 2, floor: 0 },
    { kind: "kitchen", x: 0, y: 2, w: 1, h: 2, floor: 0 },
    { kind: "lawn", x: 1, y: 2, w: 1, h: 2, floor: 0 },
    { kind: "bedroom", x: 2, y: 2, w: 1, h: 2, floor: 0 },
  ] as const;
  const run = { floor: 0, dir: "h", x: 0, y: 2, len: 3 };

  it("drops a run touching a yard when strict and keeps its good pieces when lenient", () => {
    expect(clean_open_walls([run], rooms, false)).toEqual([]);
    expect(clean_open_walls([run], rooms, true)).toEqual([{ floor: 0, dir: "h", x: 0, y: 2, len: 1 }, { floor: 0, dir: "h", x: 2, y: 2, len: 1 }]);
    const r = plan({ rooms: rooms.map((x) => ({ ...x })), openWalls: [run, { floor: 0, dir: "v", x: 1, y: 0, len: 2 }] });
    expect(r.house.openWalls).toBeUndefined();
  });

  it("re-cleans after an edit: the same plan when nothing changed, the key dropped when nothing is left", () => {
    const open = plan({ rooms: [{ id: "a", kind: "living", w: 3, h: 2 }, { id: "b", kind: "kitchen", y: 2, w: 3, h: 2 }], openWalls: [{ floor: 0, dir: "h", x: 0, y: 2, len: 3 }] }).house;
    expect(reclean_open_walls(open)).toBe(open);
    const narrowed = reclean_open_walls({ ...open, rooms: [open.rooms[0], { ...open.rooms[1], w: 2 }] });
    expect(narrowed.openWalls).toEqual([{ floor: 0, dir: "h", x: 0, y: 2, len: 2 }]);
    const yard = reclean_open_walls({ ...open, rooms: [open.rooms[0], { ...open.rooms[1], kind: "patio" }] });
    expect("openWalls" in yard).toBe(false);
  });

  it("merges, sorts and removes repeats; skips malformed entries", () => {
    const two = [{ kind: "living", x: 0, y: 0, w: 10, h: 2, floor: 1 }, { kind: "hall", x: 0, y: 2, w: 10, h: 2, floor: 1 }, { kind: "office", x: 10, y: 0, w: 2, h: 4, floor: 1 }] as const;
    const list = [
      { floor: 1, dir: "v", x: 10, y: 0, len: 4 }, { floor: 1, dir: "h", x: 4, y: 2, len: 3 }, { floor: 1, dir: "h", x: 1, y: 2, len: 3 },
      { floor: 1, dir: "h", x: 2, y: 2, len: 1 }, { floor: 1, dir: "h", x: 0, y: 2, len: 1.5 }, null, { floor: 1, dir: "h", x: 0, y: 2, len: 65 },
    ];
    const runs = clean_open_walls(list, two, false);
    expect(runs).toEqual([{ floor: 1, dir: "h", x: 1, y: 2, len: 6 }, { floor: 1, dir: "v", x: 10, y: 0, len: 4 }]);
    expect([...open_wall_keys(runs)].slice(0, 2)).toEqual(["1|h|1|2", "1|h|2|2"]);
    expect(open_wall_keys(runs).size).toBe(10);
  });
});

describe("the design lock", () => {
  const base = (w: number): HousePlan =>
    plan({
      rooms: [{ id: "lounge", kind: "living", w, h: 3 }, { id: "garage", kind: "garage", x: 6, w: 4, h: 4 }],
      devices: [{ id: "tv", name: "Television", roomId: "lounge", x: 3, y: 1 }, { id: "lamp", name: "Lamp", roomId: "lounge" }],
      staff: [{ agentId: "chef", roomId: "lounge" }],
      vehicles: [{ id: "car", name: "Car", roomId: "garage" }],
      locked: true,
    }).house;

  it("keeps placements to the rooms they had at unlock: a shrunk room loses the TV, growing it back returns it", () => {
    const unlocked = unlock_house(base(4));
    expect(unlocked.unlockedWith).toEqual({ devices: { tv: { roomId: "lounge", x: 3, y: 1 }, lamp: { roomId: "lounge" } }, staff: { chef: "lounge" }, vehicles: { car: "garage" } });
    const shrunk = settle_lock(unlocked, { ...base(3), locked: undefined });
    expect(shrunk.locked).toBe(false);
    expect(shrunk.devices).toEqual([{ id: "tv", name: "Television", kind: "unknown", roomId: null }, { id: "lamp", name: "Lamp", kind: "unknown", roomId: "lounge" }]);
    expect(unplaced_since_unlock(shrunk, [{ id: "chef", name: "Home Chef" }])).toEqual(["Television"]);
    const grown = settle_lock(shrunk, base(4));
    expect(grown.devices[0]).toEqual({ id: "tv", name: "Television", kind: "unknown", roomId: "lounge", x: 3, y: 1 });
    expect(grown.unlockedWith).toEqual(unlocked.unlockedWith);
    const noGarage = settle_lock(grown, { ...base(4), rooms: base(4).rooms.slice(0, 1) });
    expect([noGarage.vehicles![0].roomId, noGarage.staff]).toEqual([null, [{ agentId: "chef", roomId: "lounge" }]]);
    expect(unplaced_since_unlock(noGarage, [])).toEqual(["Car"]);
  });

  it("takes the lock state from the previous plan, starting unlocked when it had no rooms", () => {
    const locked = base(4);
    const edited = { ...locked, devices: [], locked: false, unlockedWith: { devices: {}, staff: {}, vehicles: {} } };
    expect(settle_lock(locked, edited)).toMatchObject({ locked: true, devices: [] });
    expect(settle_lock(locked, edited).unlockedWith).toBeUndefined();
    const fresh = settle_lock(null, locked);
    expect([fresh.locked, fresh.unlockedWith?.staff]).toEqual([false, { chef: "lounge" }]);
    expect(settle_lock({ ...locked, rooms: [] }, locked).locked).toBe(false);
    expect(lock_house(unlock_house(locked))).toEqual(locked);
  });

  it("settles a loaded plan without a lock state from its placements", () => {
    const { locked: _l, ...placed } = base(4);
    expect(settle_loaded_lock(placed as HousePlan).locked).toBe(true);
    const empty = { ...placed, devices: [], staff: [] } as HousePlan;
    expect([settle_loaded_lock(empty).locked, settle_loaded_lock(empty).unlockedWith]).toEqual([false, { devices: {}, staff: {}, vehicles: { car: "garage" } }]);
  });
});

describe("ids", () => {
  it.each([
    ["Café Déjà-vu!! 2", "cafe-deja-vu-2"],
    ["  Ünïcödé_Room  ", "unicode-room"],
    ["###", ""],
    ["Kid's room (upstairs)", "kid-s-room-upstairs"],
  ])("slug(%j) is %j", (text, expected) => expect(slug(text)).toBe(expected));

  it("numbers a taken base from 2", () => {
    expect(unique_id("tv", [])).toBe("tv");
    expect(unique_id("tv", new Set(["tv", "tv-2"]))).toBe("tv-3");
  });
});

describe("add_yard_ring", () => {
  it("grows the grid to leave 10 tiles round the content, shifting everything by the lead", () => {
    const h = plan({ rooms: [{ id: "a", kind: "living", x: 2, y: 1, w: 4, h: 3 }, { id: "b", kind: "hall", x: 6, y: 1, w: 2, h: 3 }], stairs: [{ x: 3, y: 1 }], openWalls: [{ floor: 0, dir: "v", x: 6, y: 1, len: 3 }], features: [{ id: "t", kind: "tree", name: "T", x: 12.5, y: 8.5 }, { id: "f", kind: "walkway", name: "F", x: 0, y: 0, front: { length: 2, width: 1 } }] }).house;
    const ringed = add_yard_ring(h);
    expect([ringed.grid, ringed.yardRing, ringed.rooms[0].x, ringed.rooms[0].y]).toEqual([{ cols: 31, rows: 28 }, 10, 10, 10]);
    expect([ringed.stairs![0].x, ringed.openWalls![0].x, ringed.features![0].x, ringed.features![1].x]).toEqual([11, 14, 20.5, 0]);
    expect(add_yard_ring(ringed)).toBe(ringed);
    expect(add_yard_ring(new_house("single"))).toEqual({ ...new_house("single"), yardRing: 10 });
  });

  it("at 64 tiles reduces the trail before the lead", () => {
    const h = plan({ grid: { cols: 60, rows: 10 }, rooms: [{ kind: "hall", x: 5, w: 50, h: 4 }] }).house;
    const ringed = add_yard_ring(h);
    expect([ringed.grid.cols, ringed.rooms[0].x, ringed.grid.rows, ringed.rooms[0].y]).toEqual([64, 9, 24, 10]);
  });
});

it("keeps every limit the record names", () => {
  expect(LIMITS).toMatchObject({ rooms: 300, devices: 500, staff: 50, openings: 1000, stairs: 64, vehicles: 50, features: 500 });
});
