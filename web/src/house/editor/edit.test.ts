import { describe, expect, it } from "vitest";
import type { HousePlan } from "../plan/kinds";
import { fixture } from "./test-plan";
import { room_floor_colour, room_wall_colour } from "../plan/styles";
import { add_opening, add_room, add_stairs, add_vehicle, key_nudge, move_room, nudge, remove_room, set_style, update_room, NO_SPACE } from "./edit";

const room = (p: HousePlan, id: string) => p.rooms.find((r) => r.id === id)!;
const right = (k: number) => ({ dx: k, dy: 0, dw: 0, dh: 0 });

describe("moving rooms", () => {
  it.each([
    // gap between the rooms, tiles asked, tiles moved (null: refused)
    [1, 4, 1],
    [2, 4, 2],
    [3, 2, 2],
    [0, 4, null],
  ])("with a gap of %i, a move of %i right moves %s", (gap, asked, moved) => {
    const p = fixture([["a", "bedroom", 2, 2, 3, 3], ["b", "office", 5 + gap, 2, 3, 3]]);
    const r = nudge(p, { kind: "room", id: "a" }, right(asked));
    if (moved === null) {
      expect(r).toEqual({ ok: false, message: "The b is in the way. Make this room smaller or move the b first." });
    } else {
      expect(r.ok).toBe(true);
      if (r.ok) expect(room(r.house, "a").x).toBe(2 + moved);
    }
  });

  it("grows the plan past the left edge, shifting everything", () => {
    const p = fixture([["a", "bedroom", 0, 2, 3, 3], ["b", "office", 3, 2, 3, 3]], {
      stairs: [{ id: "s", kind: "straight", x: 4, y: 2, floor: 0, dir: "s" }],
      features: [{ id: "shrub-1", kind: "shrub", name: "Shrub 1", x: 8.5, y: 8.5 }],
      openWalls: [{ floor: 0, dir: "v", x: 3, y: 2, len: 2 }],
    });
    const r = move_room(p, "a", -2, 0, 0, 0);
    expect(r.ok).toBe(true);
    if (!r.ok) return;
    expect(r.house.grid).toEqual({ cols: 22, rows: 14 });
    expect(room(r.house, "a").x).toBe(0);
    expect(room(r.house, "b").x).toBe(5);
    expect(r.house.stairs![0].x).toBe(6);
    expect(r.house.features![0].x).toBe(10.5);
    expect(r.house.openWalls).toEqual([{ floor: 0, dir: "v", x: 5, y: 2, len: 2 }]);
  });

  it("grows to the right by enlarging the grid, and refuses past 64 tiles", () => {
    const p = fixture([["a", "bedroom", 17, 2, 3, 3]]);
    const wide = move_room(p, "a", 0, 0, 2, 0);
    expect(wide.ok && wide.house.grid.cols).toBe(22);
    const full = fixture([["a", "bedroom", 0, 2, 3, 3]], {}, { cols: 64, rows: 14 });
    expect(nudge(full, { kind: "room", id: "a" }, right(-4))).toEqual({ ok: false, message: "This room is at the edge of the largest plan Tovrin draws." });
  });

  it("takes away the landscaping it lands on, in the plural", () => {
    const p = fixture([["a", "bedroom", 2, 2, 3, 3]], {
      features: [
        { id: "shrub-1", kind: "shrub", name: "Shrub 1", x: 5.5, y: 2.5 },
        { id: "shrub-2", kind: "shrub", name: "Shrub 2", x: 5.5, y: 4.5 },
        { id: "tree-1", kind: "tree", name: "Tree 1", x: 9.5, y: 4.5 },
      ],
    });
    const r = nudge(p, { kind: "room", id: "a" }, right(1));
    expect(r).toMatchObject({ ok: true, message: "2 shrubs were in the way and were taken away. Undo brings them back." });
    if (r.ok) expect(r.house.features!.map((f) => f.id)).toEqual(["tree-1"]);
    const one = nudge({ ...p, features: p.features!.slice(0, 1) }, { kind: "room", id: "a" }, right(1));
    expect(one).toMatchObject({ ok: true, message: "1 shrub was in the way and was taken away. Undo brings it back." });
  });

  it("words size refusals and keeps the front door uncovered", () => {
    const p = fixture([["a", "living", 2, 2, 1, 3], ["lawn", "lawn", 2, 5, 6, 4]], { frontDoor: { roomId: "a", side: "s", at: 0.5 } });
    expect(nudge(p, { kind: "room", id: "a" }, { dx: 0, dy: 0, dw: -1, dh: 0 })).toEqual({ ok: false, message: "This room is as small as it can be." });
    const over = fixture([["a", "living", 2, 2, 3, 3], ["b", "office", 2, 7, 3, 2]], { frontDoor: { roomId: "a", side: "s", at: 1.5 } });
    expect(move_room(over, "b", 0, -2, 0, 0)).toEqual({ ok: false, reason: "That would cover the front door. Move the front steps first." });
    // With a door of its own listed, the front door is not the drawn one: the steps still stay clear.
    const listed = { ...over, openings: [{ id: "d", roomId: "a", side: "n" as const, at: 1, kind: "door" as const }] };
    expect(move_room(listed, "b", 0, -2, 0, 0)).toEqual({ ok: false, reason: "The front steps are in the way." });
  });
});

describe("rooms", () => {
  it("recolours a room whose kind changes, unless colours come with the change", () => {
    const p = fixture([["a", "bedroom", 2, 2, 3, 3]]);
    const kitchen = room(update_room(p, "a", { kind: "kitchen" }), "a");
    expect(kitchen.floorColor).toBe(room_floor_colour("kitchen", p.palette));
    expect(kitchen.wallColor).toBe(room_wall_colour("kitchen", p.palette));
    const given = room(update_room(p, "a", { kind: "kitchen", floorColor: "#123456" }), "a");
    expect(given.floorColor).toBe("#123456");
    expect(given.wallColor).toBe(room_wall_colour("kitchen", p.palette));
    expect(room(update_room(p, "a", { name: "Den" }), "a").floorColor).toBe(room(p, "a").floorColor);
  });

  it("adds a room beside the others, else out of the largest lawn, else refuses", () => {
    const p = fixture([["a", "bedroom", 5, 5, 3, 3]]);
    const r = add_room(p, 0);
    expect(r.ok && r.id).toBe("room");
    if (r.ok) expect(room(r.house, "room")).toMatchObject({ name: "New room", kind: "other", w: 3, h: 3 });
    const full = fixture([["a", "bedroom", 0, 0, 8, 4], ["lawn", "lawn", 0, 4, 8, 4], ["b", "office", 0, 8, 8, 1]], {}, { cols: 8, rows: 9 });
    const split = add_room(full, 0);
    expect(split.ok).toBe(true);
    if (split.ok) {
      expect(room(split.house, "room")).toMatchObject({ x: 0, y: 4 });
      expect(room(split.house, "lawn")).toMatchObject({ x: 3, y: 4, w: 5, h: 4 });
      expect(room(split.house, "lawn-2")).toMatchObject({ x: 0, y: 7, w: 3, h: 1, name: "lawn" });
    }
    const none = fixture([["a", "bedroom", 0, 0, 4, 4]], {}, { cols: 4, rows: 4 });
    expect(add_room(none, 0)).toEqual({ ok: false, reason: NO_SPACE });
  });

  it("removing a room unplaces its devices and drops its staff", () => {
    const p = fixture([["a", "bedroom", 2, 2, 3, 3]], { devices: [{ id: "tv", name: "TV", kind: "tv", roomId: "a", x: 1, y: 1 }], staff: [{ agentId: "chef", roomId: "a" }] });
    const next = remove_room(p, "a");
    expect(next.devices).toEqual([{ id: "tv", name: "TV", kind: "tv", roomId: null }]);
    expect(next.staff).toEqual([]);
  });
});

describe("doors, windows, stairs and vehicles", () => {
  it.each([
    [[2, 3], 0],
    [[], 2],
    [[0, 1, 2, 3], 2],
    [[2], 3],
  ])("a window on a 4-tile side with windows at %j lands at %i", (used, at) => {
    const openings = used.map((u, i) => ({ id: `w${i}`, roomId: "a", side: "s", at: u, kind: "window" }));
    const p = fixture([["a", "bedroom", 2, 2, 4, 3]], { openings });
    const r = add_opening(p, room(p, "a"), "s", "window", 1000);
    expect(r.ok && r.house.openings!.at(-1)).toMatchObject({ at, id: "a-s-window-rs" });
  });

  it("puts stairs at the first hall and a vehicle in the first garage", () => {
    const p = fixture([["a", "bedroom", 2, 2, 3, 3], ["h", "hall", 6, 2, 2, 4], ["drive", "driveway", 9, 2, 3, 5], ["g", "garage", 13, 2, 4, 4]]);
    const s = add_stairs(p, 0);
    expect(s.ok && s.house.stairs![0]).toMatchObject({ id: "stairs", x: 6, y: 2, kind: "straight", dir: "s" });
    const v = add_vehicle(p);
    expect(v.ok && v.house.vehicles![0]).toEqual({ id: "vehicle", name: "Our car", kind: "car", ev: false, color: "#8e9aa8", roomId: "g" });
    if (s.ok) {
      expect(nudge(s.house, { kind: "stair", id: "stairs" }, { dx: 0, dy: 0, dw: 1, dh: 0 })).toEqual({ ok: false, message: "Stairs take their size from their shape." });
      const edge = { ...s.house, stairs: [{ ...s.house.stairs![0], x: 0 }] };
      expect(nudge(edge, { kind: "stair", id: "stairs" }, right(-1))).toEqual({ ok: false, message: "These stairs are at the edge of the house." });
    }
  });
});

describe("the toolbar's rules", () => {
  it("says what a new home type changed", () => {
    const p = fixture([["a", "bedroom", 2, 2, 3, 3]]);
    expect(set_style(p, "apartment").changed).toBe("The outside is now stucco and the roof is now a flat roof. Your rooms are as they were.");
    expect(set_style(p, "apartment").house.roof).toBe("flat");
    expect(set_style({ ...p, roof: "rooftop" }, "two-storey")).toMatchObject({ changed: "Your rooms are as they were.", house: { roof: "rooftop" } });
    expect(set_style(p, "two-storey").changed).toBe("The roof is now a gable roof. Your rooms are as they were.");
  });

  it.each([
    [{ key: "ArrowLeft" }, { dx: -1, dy: 0, dw: 0, dh: 0 }],
    [{ key: "ArrowDown", shiftKey: true }, { dx: 0, dy: 4, dw: 0, dh: 0 }],
    [{ key: "=", code: "Equal" }, { dx: 0, dy: 0, dw: 1, dh: 0 }],
    [{ key: "–", code: "Minus", altKey: true }, { dx: 0, dy: 0, dw: 0, dh: -1 }],
    [{ key: "+", code: "NumpadAdd", altKey: true }, { dx: 0, dy: 0, dw: 0, dh: 1 }],
    [{ key: "ArrowLeft", ctrlKey: true }, null],
    [{ key: "a" }, null],
  ])("the key %j nudges %j", (key, want) => {
    expect(key_nudge({ code: "", shiftKey: false, altKey: false, ctrlKey: false, metaKey: false, ...key })).toEqual(want);
  });
});
