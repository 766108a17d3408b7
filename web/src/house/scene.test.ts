import { describe, expect, it } from "vitest";
import { device_spot, name_hue, parking_slots, roof_boxes, slab_top, total_height } from "./scene";
import { layout_for } from "./layouts";

describe("where things stand", () => {
  const room = { x: 10, y: 20, w: 4, h: 3 };
  it.each([
    ["x past the room's width stands on its last tile", { x: 10, y: 0 }, 0, { x: 13.5, y: 20.5 }],
    ["a tile inside the room stands at its centre", { x: 1, y: 2 }, 0, { x: 11.5, y: 22.5 }],
    ["without a tile, the first stands at the bottom left", {}, 0, { x: 10.7, y: 22.3 }],
    ["the fourth wraps to the next row up", {}, 3, { x: 10.7, y: 21.3 }],
  ])("a device: %s", (_, device, k, spot) => {
    const at = device_spot(room, device, k);
    expect(at.x).toBeCloseTo(spot.x);
    expect(at.y).toBeCloseTo(spot.y);
  });

  it("parks as many vehicles as fit side by side: three cars in a 6-wide garage draw two", () => {
    expect(parking_slots(6, 4, 3, 5)).toEqual({ drawn: 2, spacing: 2.6, shift: expect.closeTo(0.7) });
    expect(parking_slots(6, 8, 3, 5).shift).toBe(0);
    expect(parking_slots(1.5, 8, 2, 5).drawn).toBe(1);
  });

  it("folds a name into its label hue", () => {
    expect(name_hue("")).toBe(0);
    expect(name_hue("Ab")).toBe((31 * 65 + 98) % 360);
  });
});

describe("heights", () => {
  it("puts an apartment on no plinth and a house's yard below its rooms", () => {
    const flat = layout_for("apartment").plan;
    const house = layout_for("single").plan;
    expect(slab_top(flat, { kind: "living", floor: 0 })).toBeCloseTo(0.22);
    expect(slab_top(house, { kind: "living", floor: 0 })).toBeCloseTo(0.67);
    expect(slab_top(house, { kind: "pool", floor: 0 })).toBeCloseTo(0.08);
    expect(slab_top(house, { kind: "garage", floor: 0 })).toBeCloseTo(0.2);
    expect(slab_top(house, { kind: "bedroom", floor: 1 })).toBeCloseTo(0.45 + 3.02 + 0.22);
  });

  it("frames the top floor's walls plus the roof's allowance, and roofs each floor's uncovered rooms", () => {
    const two = layout_for("two-storey").plan;
    expect(total_height(two)).toBeCloseTo(0.45 + 2 * 3.02 + 1.8);
    expect(total_height({ ...two, roof: "flat" })).toBeCloseTo(0.45 + 2 * 3.02 + 0.7);
    // The garage of the two-storey layout has no room above it: the ground floor gets a roof too.
    expect(roof_boxes(two).map((b) => b.floor)).toEqual([0, 1]);
  });
});
