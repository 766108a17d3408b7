import { describe, expect, it } from "vitest";
import { fixture } from "./test-plan";
import { close_wall, draw_wall, draw_wall_part, join_rooms, joinable_pairs, open_wall, open_wall_between, wall_rows, OUTSIDE_WALL, INSIDE_ROOM } from "./walls";


describe("drawing walls", () => {
  it("a wall through Bedroom 2 gives Bedroom 2 and Bedroom 3", () => {
    const p = fixture([["bedroom-2", "bedroom", 2, 2, 5, 4]]);
    p.rooms[0].name = "Bedroom 2";
    const r = draw_wall(p, "bedroom-2", "v", 4);
    expect(r.ok).toBe(true);
    if (!r.ok) return;
    expect(r.house.rooms.map(({ id, name, x, w }) => ({ id, name, x, w }))).toEqual([
      { id: "bedroom-2", name: "Bedroom 2", x: 2, w: 2 },
      { id: "bedroom-3", name: "Bedroom 3", x: 4, w: 3 },
    ]);
  });

  it("a wall from a point 2 tiles into a 6-tile room leaves the other 4 tiles open", () => {
    const p = fixture([["hall", "hall", 2, 2, 4, 6]]);
    const r = draw_wall_part(p, "hall", "v", 4, 2, 4);
    expect(r.ok && r.house.openWalls).toEqual([{ floor: 0, dir: "v", x: 4, y: 4, len: 4 }]);
  });

  it("moves what lies past the line to the new part", () => {
    const p = fixture([["den", "office", 2, 2, 6, 3]], {
      openings: [
        { id: "far", roomId: "den", side: "e", at: 1, kind: "window" },
        { id: "front", roomId: "den", side: "s", at: 4, kind: "window" },
        { id: "near", roomId: "den", side: "s", at: 1, kind: "window" },
      ],
      devices: [{ id: "pc", name: "PC", kind: "computer", roomId: "den", x: 5, y: 1 }, { id: "lamp", name: "Lamp", kind: "light", roomId: "den", x: 0, y: 0 }],
    });
    const r = draw_wall(p, "den", "v", 5);
    expect(r.ok).toBe(true);
    if (!r.ok) return;
    expect(r.house.openings).toEqual([
      { id: "far", roomId: "den-2", side: "e", at: 1, kind: "window" },
      { id: "front", roomId: "den-2", side: "s", at: 1, kind: "window" },
      { id: "near", roomId: "den", side: "s", at: 1, kind: "window" },
    ]);
    expect(r.house.devices.map((d) => [d.id, d.roomId, d.x])).toEqual([["pc", "den-2", 2], ["lamp", "den", 0]]);
  });

  it.each([
    ["v", 2.5, "A wall goes along the lines between tiles."],
    ["v", 2, INSIDE_ROOM],
    ["h", 7, INSIDE_ROOM],
    ["h", 3, "A wall cannot go through the stairs."],
  ] as const)("a %s wall at %d is refused: %s", (dir, at, reason) => {
    const p = fixture([["den", "office", 2, 2, 6, 5], ["lawn", "lawn", 8, 2, 4, 4]], { stairs: [{ id: "s", kind: "straight", x: 6, y: 2, floor: 0, dir: "s" }] });
    expect(draw_wall(p, "den", dir, at)).toEqual({ ok: false, reason });
    expect(draw_wall(p, "lawn", "v", 10)).toEqual({ ok: false, reason: "Walls go inside rooms, not across the yard." });
  });
});

describe("opening, closing and joining", () => {
  const two = () => fixture([["bedroom", "bedroom", 2, 2, 3, 3], ["bedroom-2", "bedroom", 5, 2, 3, 3], ["lawn", "lawn", 2, 5, 6, 3]]);

  it("joining Bedroom and Bedroom 2 after opening their whole wall gives Bedroom", () => {
    const p = two();
    p.rooms[0].name = "Bedroom";
    p.rooms[1].name = "Bedroom 2";
    expect(join_rooms(p, "bedroom", "bedroom-2")).toEqual({ ok: false, reason: "Open the whole wall between the two rooms first." });
    const open = open_wall_between(p, "bedroom", "bedroom-2");
    expect(open.ok).toBe(true);
    if (!open.ok) return;
    expect(wall_rows(open.house, 0).map((r) => r.state)).toEqual(["all"]);
    expect(joinable_pairs(open.house)).toHaveLength(1);
    for (const [a, b] of [["bedroom", "bedroom-2"], ["bedroom-2", "bedroom"]]) {
      const joined = join_rooms(open.house, a, b);
      expect(joined.ok && joined.house.rooms.filter((r) => r.kind === "bedroom").map(({ name, x, w }) => ({ name, x, w }))).toEqual([{ name: "Bedroom", x: 2, w: 6 }]);
      expect(joined.ok && joined.house.openWalls).toBeUndefined();
    }
  });

  it("refuses a wall to the yard and says when nothing changes", () => {
    const p = two();
    expect(open_wall_between(p, "bedroom", "lawn")).toEqual({ ok: false, reason: OUTSIDE_WALL });
    expect(open_wall(p, { floor: 0, dir: "h", x: 2, y: 5, len: 3 })).toEqual({ ok: false, reason: OUTSIDE_WALL });
    expect(close_wall(p, { floor: 0, dir: "v", x: 5, y: 2, len: 3 })).toEqual({ ok: false, reason: "That wall is already closed." });
    const part = open_wall(p, { floor: 0, dir: "v", x: 5, y: 3, len: 1 });
    expect(part.ok && wall_rows(part.house, 0)[0].state).toBe("part");
    if (!part.ok) return;
    expect(open_wall(part.house, { floor: 0, dir: "v", x: 5, y: 3, len: 1 })).toEqual({ ok: false, reason: "That wall is already open." });
    const closed = close_wall(part.house, { floor: 0, dir: "v", x: 5, y: 2, len: 3 });
    expect(closed.ok && closed.house.openWalls).toBeUndefined();
    expect(join_rooms(p, "bedroom", "lawn")).toEqual({ ok: false, reason: "Only rooms with walls can be made one room." });
    const offset = fixture([["a", "bedroom", 2, 2, 3, 3], ["b", "office", 5, 3, 3, 3]], { openWalls: [{ floor: 0, dir: "v", x: 5, y: 3, len: 2 }] });
    expect(join_rooms(offset, "a", "b")).toEqual({ ok: false, reason: "Together these two rooms would not make a rectangle, so they cannot be one room." });
  });

  it("a window on the far side of a split room moves with its at, and back when joined", () => {
    const p = fixture([["den", "office", 2, 2, 6, 3]], { openings: [{ id: "w", roomId: "den", side: "e", at: 2, kind: "window" }, { id: "n", roomId: "den", side: "n", at: 4, kind: "window" }] });
    const split = draw_wall(p, "den", "v", 5);
    expect(split.ok && split.house.openings).toEqual([
      { id: "w", roomId: "den-2", side: "e", at: 2, kind: "window" },
      { id: "n", roomId: "den-2", side: "n", at: 1, kind: "window" },
    ]);
    if (!split.ok) return;
    const open = open_wall_between(split.house, "den", "den-2");
    const joined = open.ok ? join_rooms(open.house, "den", "den-2") : open;
    expect(joined.ok && joined.house.openings).toEqual(p.openings);
  });
});
