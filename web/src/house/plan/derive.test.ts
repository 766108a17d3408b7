import { describe, expect, it } from "vitest";
import type { HousePlan, HouseRoom, RoomKind } from "./kinds";
import { starting_layouts } from "./layouts";
import { normalise_house } from "./model";
import {
  clear_front_walkway, deck_doors, default_landscaping, derived_front_door, front_direction, front_steps, front_walkway_tiles,
  garage_doors, inner_walls, outside_openings,
} from "./derive";

type Row = [id: string, kind: RoomKind, x: number, y: number, w: number, h: number];

/** A plan from rows of rooms (ids as given), the rest as passed. */
function house(rows: Row[], rest: Record<string, unknown> = {}): HousePlan {
  const r = normalise_house({ grid: { cols: 20, rows: 16 }, style: "single", rooms: rows.map(([id, kind, x, y, w, h]) => ({ id, kind, x, y, w, h })), ...rest });
  if (!r.ok || r.notes.length) throw new Error(r.ok ? r.notes.join(" ") : r.error);
  return r.house;
}
const layout = (style: string) => starting_layouts().find((l) => l.style === style)!.plan;

describe("doors between rooms", () => {
  it.each([
    ["bedroom", "bathroom", 1],
    ["bedroom", "bedroom", 0],
    ["bathroom", "kitchen", 0],
    ["laundry", "kitchen", 1],
    ["office", "living", 1],
    ["office", "bedroom", 0],
    ["hall", "garage", 1],
    ["garage", "living", 1],
    ["garage", "bedroom", 0],
  ] as [RoomKind, RoomKind, number][])("%s beside %s: %d doors", (a, b, n) => {
    const h = house([["a", a, 2, 2, 4, 3], ["b", b, 6, 2, 4, 3]]);
    const walls = inner_walls(h);
    expect(walls.map((w) => [w.a, w.b, w.side, w.line, w.start, w.end])).toEqual([["a", "b", "e", 6, 2, 5]]);
    expect(walls[0].doors).toEqual(n ? [3.5] : []);
  });

  it("puts a garage's inner door only toward its entry room", () => {
    const h = house([["garage", "garage", 0, 0, 6, 4], ["kitchen", "kitchen", 6, 0, 4, 4], ["laundry", "laundry", 0, 4, 3, 2], ["driveway", "driveway", 0, 6, 6, 4]]);
    const [door] = garage_doors(h);
    expect(door).toEqual({ garageId: "garage", door: { side: "s", line: 4, at: 4.5, width: 2.2 }, entryId: "laundry" });
    expect(inner_walls(h).map((w) => [w.b, w.doors])).toEqual([["laundry", [1.5]], ["kitchen", []]]);
  });

  it("leaves open-wall parts without a wall or a door", () => {
    const h = house([["a", "living", 0, 0, 4, 2], ["b", "dining", 0, 2, 4, 2]], { openWalls: [{ floor: 0, dir: "h", x: 1, y: 2, len: 2 }] });
    expect(inner_walls(h).map((w) => [w.open, w.doors])).toEqual([[[{ start: 1, end: 3 }], []]]);
  });

  it("with one listed bathroom door draws only that door: no front door, no derived doors", () => {
    const rows: Row[] = [["hall", "hall", 2, 2, 3, 3], ["bath", "bathroom", 5, 2, 3, 3], ["bed", "bedroom", 2, 5, 6, 3]];
    const h = house(rows, { openings: [{ roomId: "bath", side: "s", at: 1, kind: "door" }] });
    expect(derived_front_door(h)).toBeNull();
    expect(inner_walls(h).map((w) => [w.a, w.b, w.doors])).toEqual([["hall", "bed", []], ["hall", "bath", []], ["bath", "bed", [6.5]]]);
    expect(derived_front_door(house(rows))).not.toBeNull();
  });
});

describe("windows", () => {
  // A listed door elsewhere keeps the front door away from the walls measured.
  const sized = (w: number, h: number) => {
    const plan = house([["office", "office", 2, 2, 2, 6], ["bath", "bathroom", 12, 2, 2, 2]], { openings: [{ roomId: "bath", side: "n", at: 0, kind: "door" }] });
    const room = plan.rooms[0] as HouseRoom;
    return outside_openings({ ...plan, rooms: [{ ...room, w, h }, plan.rooms[1]] }).filter((o) => o.roomId === "office");
  };
  const on = (list: ReturnType<typeof sized>, side: string) => list.filter((o) => o.side === side).map((o) => o.at);

  it("puts one on a 2-tile wall, two on a 6-tile wall and none on a 1.5-tile wall", () => {
    const two = sized(2, 6);
    expect(on(two, "n")).toEqual([3]);
    expect(on(two, "w")).toEqual([4, 6]);
    expect(on(sized(1.5, 6), "n")).toEqual([]);
  });

  it("keeps to the listed openings of a side, and to none with exactOpenings", () => {
    const h = house([["a", "living", 2, 2, 6, 3]], { openings: [{ roomId: "a", side: "s", at: 9, kind: "window" }] });
    expect(outside_openings(h).filter((o) => o.side === "s")).toEqual([{ roomId: "a", side: "s", floor: 0, line: 5, at: 7.5, kind: "window" }]);
    expect(outside_openings({ ...h, exactOpenings: true }).filter((o) => o.side !== "s")).toEqual([]);
  });

  it("leaves a townhouse's outermost walls blank and an apartment's door wall blank", () => {
    const town = layout("townhouse");
    const xs = town.rooms.filter((r) => r.kind !== "deck" && !["garden", "driveway", "lawn"].includes(r.kind));
    const left = Math.min(...xs.map((r) => r.x));
    const right = Math.max(...xs.map((r) => r.x + r.w));
    const windows = outside_openings(town);
    expect(windows.length).toBeGreaterThan(0);
    expect(windows.filter((o) => (o.side === "w" && o.line === left) || (o.side === "e" && o.line === right))).toEqual([]);

    const flat = layout("apartment");
    const door = derived_front_door(flat)!;
    expect(door).toEqual({ roomId: "hall", side: "n", at: 1.5 });
    expect(outside_openings(flat).filter((o) => o.side === "n")).toEqual([]);
    expect(outside_openings(flat).some((o) => o.side === "s")).toBe(true);
  });
});

describe("front door and garage door", () => {
  it("faces the driveway and picks the best-scoring outside stretch", () => {
    const single = layout("single");
    expect(front_direction(single)).toEqual({ x: 0, y: 1 });
    // The entry's front wall opens on the front lawn: 100 + 10·5 + 3.
    expect(derived_front_door(single)).toEqual({ roomId: "hall", side: "s", at: 1.5 });
    const facingEast = house([["living", "living", 2, 2, 4, 4], ["drive", "driveway", 6, 2, 3, 4]]);
    expect(front_direction(facingEast)).toEqual({ x: 1, y: 0 });
  });

  it("keeps the household's front door only on an outside stretch, with its width", () => {
    const rows: Row[] = [["hall", "hall", 2, 2, 3, 3], ["kitchen", "kitchen", 5, 2, 3, 3]];
    expect(derived_front_door(house(rows, { frontDoor: { roomId: "kitchen", side: "n", at: 2.5, width: 2 } }))).toEqual({ roomId: "kitchen", side: "n", at: 2.5, width: 2 });
    // Half of the tile round at 2.8 lies past the end of the side.
    expect(derived_front_door(house(rows, { frontDoor: { roomId: "kitchen", side: "n", at: 2.8 } }))).toEqual({ roomId: "hall", side: "s", at: 1.5 });
    expect(derived_front_door(house(rows, { frontDoor: { roomId: "hall", side: "e", at: 1.5 } }))!.side).toBe("s");
  });

  it("gives a garage on a driveway a double door: a 6-tile stretch makes it 5 wide", () => {
    const h = house([["garage", "garage", 2, 2, 6, 5], ["kitchen", "kitchen", 8, 2, 4, 5], ["drive", "driveway", 2, 7, 6, 4]]);
    expect(garage_doors(h)).toEqual([{ garageId: "garage", door: { side: "s", line: 7, at: 5, width: 5 }, entryId: "kitchen" }]);
    expect(outside_openings(h).filter((o) => o.roomId === "garage").length).toBe(1);
  });

  it("opens each deck or patio from the room that suits it best", () => {
    expect(deck_doors(layout("two-storey"))).toEqual([{ roomId: "living", side: "n", at: 2.5, otherId: "patio" }]);
    expect(deck_doors(layout("apartment"))).toEqual([{ roomId: "living", side: "s", at: 2.5, otherId: "balcony" }]);
  });
});

describe("front steps and walkways", () => {
  const alone = (side: string, width?: number) => house([["hall", "hall", 5, 5, 3, 3]], { frontDoor: { roomId: "hall", side, at: 1.5, ...(width ? { width } : {}) } });
  it.each([
    ["n", { x: 6, y: 4, w: 1, h: 1 }, { x: 6, y: 3, w: 1, h: 2 }],
    ["s", { x: 6, y: 8, w: 1, h: 1 }, { x: 6, y: 8, w: 1, h: 2 }],
    ["w", { x: 4, y: 6, w: 1, h: 1 }, { x: 3, y: 6, w: 2, h: 1 }],
    ["e", { x: 8, y: 6, w: 1, h: 1 }, { x: 8, y: 6, w: 2, h: 1 }],
  ])("a door on %s", (side, steps, walk) => {
    const h = alone(side);
    expect(front_steps(h)).toEqual(steps);
    expect(front_walkway_tiles(h, { x: 0, y: 0, front: { length: 2, width: 1 } })).toEqual(walk);
  });

  it("widens round the door's tile, clips to the grid and stops at what is in the way", () => {
    expect(front_steps(alone("n", 3))).toEqual({ x: 5, y: 4, w: 3, h: 1 });
    expect(front_steps(alone("n", 2))).toEqual({ x: 6, y: 4, w: 2, h: 1 });
    expect(front_steps(house([["hall", "hall", 5, 5, 3, 3]]))).toBeNull();
    expect(front_walkway_tiles(alone("n"), { x: 0, y: 0, front: { length: 9, width: 1 } })).toEqual({ x: 6, y: 0, w: 1, h: 5 });
    expect(front_walkway_tiles(alone("n"), { x: 1.5, y: 2, h: 3 })).toEqual({ x: 1.5, y: 2, w: 1, h: 3 });
    expect(clear_front_walkway(alone("s"), 1)).toBe(8);
    expect(clear_front_walkway(alone("s"), 1, 3)).toBe(3);
    const blocked = house([["hall", "hall", 5, 5, 3, 3], ["lawn", "lawn", 4, 8, 5, 2], ["drive", "driveway", 6, 11, 2, 2]], { frontDoor: { roomId: "hall", side: "s", at: 1.5 } });
    expect(clear_front_walkway(blocked, 1)).toBe(3);
  });
});

describe("default landscaping", () => {
  it("plants shrubs along the front, trees on big lawns, fences at the back and a mailbox by the driveway", () => {
    const { features: _f, ...plan } = layout("single");
    const features = default_landscaping(plan as HousePlan);
    const of = (kind: string) => features.filter((f) => f.kind === kind);
    expect(of("shrub").length).toBeGreaterThan(3);
    // None inside the circle kept clear round the front door (hall's front wall, x 20.5, y 20).
    expect(of("shrub").every((s) => Math.hypot(s.x - 20.5, s.y - 20) >= 1.3)).toBe(true);
    expect(of("shrub").every((s) => s.y === 20.55)).toBe(true);
    expect(of("shrub")[0]).toEqual({ id: "shrub-1", kind: "shrub", name: "Shrub 1", x: 15.7, y: 20.55, seed: 15.7 * 3.1 + 20.55 * 1.7 });
    expect(of("tree").map((t) => [t.x, t.y])).toEqual([[24.9, 11.1], [24.9, 22.9], [24.9, 21.1]]);
    expect(of("fence").map((f) => [f.x, f.y, f.w, f.h])).toEqual([[10, 10, 8, 0], [10, 10, 0, 3], [18, 10, 8, 0], [26, 10, 0, 3]]);
    expect(of("mailbox")).toEqual([{ id: "mailbox", kind: "mailbox", name: "Mailbox", x: 15.35, y: 23.7 }]);
    expect(new Set(features.map((f) => f.id)).size).toBe(features.length);
  });

  it("gives an apartment or a yard-only plan nothing", () => {
    expect(default_landscaping(layout("apartment"))).toEqual([]);
    expect(default_landscaping(house([["lawn", "lawn", 0, 0, 8, 8]]))).toEqual([]);
  });
});
