import { describe, expect, it } from "vitest";
import { ROOM_KINDS } from "./kinds";
import { layout_for, layout_name, starting_layouts } from "./layouts";
import { normalise_house } from "./model";
import {
  fill_room_colours, reset_room_colours, room_floor_colour, room_wall_colour, shift_colour, style_finish, style_from_text,
  style_palette, style_roof,
} from "./styles";

describe("styles", () => {
  it.each([
    ["Semi Detached", "two-storey"],
    ["Tiny_House", "single"],
    ["  TOWNHOUSE ", "townhouse"],
    ["basement   suite", "apartment"],
    ["castle", null],
    ["", null],
  ])("style_from_text(%j) is %j", (text, style) => expect(style_from_text(text)).toBe(style));

  it("reads an unknown style as two-storey", () => {
    expect([style_roof("apartment"), style_finish("townhouse"), style_roof("castle"), style_palette(undefined).floor]).toEqual(["flat", "brick", "gable", "#a06b3f"]);
  });
});

describe("shift_colour", () => {
  it.each([
    ["#abc", 0, 0, 0, "#aabbcc"],
    ["#abc", 0, 0, 1, "#ffffff"],
    ["#abc", 0, 0, -1, "#000000"],
    ["#AABBCCDD", 0, 0, 0, "#aabbcc"],
    ["nonsense", 0, 0, 0, "#808080"],
    ["#ff0000", 120, 0, 0, "#00ff00"],
    ["#ff0000", -480, 0, 0, "#0000ff"],
    ["#ff0000", 0, -1, 0, "#808080"],
    // A kitchen on the two-storey palette, worked out with the ordinary HSL conversion.
    ["#a06b3f", -8, -0.18, 0.12, "#a17561"],
    ["#efe4d0", -4, -0.3, 0.14, "#e9e5df"],
  ])("shift_colour(%j, %d, %d, %d) is %j", (hex, h, s, l, out) => expect(shift_colour(hex, h, s, l)).toBe(out));

  it("colours rooms from the palette and the kind", () => {
    const palette = style_palette("two-storey");
    expect(room_floor_colour("kitchen", palette)).toBe("#a17561");
    expect(room_wall_colour("kitchen", palette)).toBe("#e9e5df");
    expect(room_floor_colour("lawn", palette)).toBe("#5e8f3c");
    expect(room_floor_colour("deck", style_palette("single"))).toBe("#a16e3c");
    expect([room_floor_colour("other", palette), room_wall_colour("pool", palette)]).toEqual([palette.floor, palette.wall]);
    for (const kind of ROOM_KINDS) expect(room_floor_colour(kind, palette)).toMatch(/^#[0-9a-f]{6}$/);
    const room = { id: "k", name: "Kitchen", kind: "kitchen" as const, x: 0, y: 0, w: 1, h: 1, floor: 0, floorColor: "#123" };
    expect(fill_room_colours([room], palette)[0]).toMatchObject({ floorColor: "#123", wallColor: "#e9e5df" });
    expect(reset_room_colours([room], palette)[0]).toMatchObject({ floorColor: "#a17561", wallColor: "#e9e5df" });
  });
});

// Each layout's rooms as the household's plan lists them: id kind x y w h floor, then the name.
const ROOMS: Record<string, string> = {
  single: `garden garden 0 0 8 3 0 Vegetable garden|lawn lawn 8 0 8 3 0 Back lawn|garage garage 0 3 5 7 0 Garage|kitchen kitchen 5 3 4 3 0 Kitchen|
    dining dining 9 3 3 3 0 Dining room|bedroom bedroom 12 3 4 4 0 Main bedroom|living living 5 6 4 4 0 Living room|bathroom bathroom 9 6 3 2 0 Bathroom|
    hall hall 9 8 3 2 0 Entry|bedroom-2 bedroom 12 7 4 3 0 Bedroom 2|driveway driveway 0 10 5 4 0 Driveway|lawn-2 lawn 5 10 11 4 0 Front lawn`,
  "two-storey": `garden garden 0 0 5 3 0 Garden|patio patio 5 0 6 3 0 Back patio|lawn lawn 11 0 5 3 0 Back lawn|garage garage 0 3 6 8 0 Garage|
    living living 6 3 6 5 0 Great room|kitchen kitchen 12 3 4 3 0 Kitchen|dining dining 12 6 4 2 0 Dining room|hall hall 6 8 3 3 0 Entry|
    bathroom bathroom 9 8 2 3 0 Powder room|office office 11 8 5 3 0 Office|driveway driveway 0 11 6 4 0 Driveway|lawn-2 lawn 6 11 10 4 0 Front lawn|
    bedroom bedroom 6 3 5 4 1 Main bedroom|bathroom-2 bathroom 11 3 3 4 1 Main bath|laundry laundry 14 3 2 2 1 Laundry|bathroom-3 bathroom 14 5 2 2 1 Bath|
    hall-2 hall 6 7 10 1 1 Landing|bedroom-2 bedroom 6 8 4 3 1 Bedroom 2|bedroom-3 bedroom 10 8 3 3 1 Bedroom 3|bedroom-4 bedroom 13 8 3 3 1 Bedroom 4`,
  townhouse: `garden garden 0 0 3 2 0 Back garden|deck deck 3 0 4 2 0 Back deck|living living 0 2 7 7 0 Rec room|garage garage 0 9 4 7 0 Garage|
    hall hall 4 9 3 7 0 Entry|driveway driveway 0 16 4 3 0 Driveway|lawn lawn 4 16 3 3 0 Front lawn|kitchen kitchen 0 2 7 4 1 Kitchen|
    living-2 living 0 6 4 6 1 Living room|dining dining 4 6 3 3 1 Dining room|hall-2 hall 4 9 3 3 1 Stairs|office office 0 12 4 4 1 Office|
    bathroom bathroom 4 12 3 2 1 Powder room|laundry laundry 4 14 3 2 1 Laundry|bedroom bedroom 0 2 7 5 2 Main bedroom|
    bathroom-2 bathroom 0 7 4 2 2 Main bath|hall-3 hall 4 7 3 6 2 Hall 3|bathroom-3 bathroom 0 9 4 2 2 Bath|bedroom-2 bedroom 0 11 4 5 2 Bedroom 2|
    bedroom-3 bedroom 4 13 3 3 2 Bedroom 3`,
  apartment: `kitchen kitchen 0 0 5 3 0 Kitchen|hall hall 5 0 3 6 0 Entry|bedroom bedroom 8 0 7 4 0 Main bedroom|living living 0 3 5 4 0 Living room|
    bathroom bathroom 5 6 3 3 0 Bathroom|bedroom-2 bedroom 8 4 7 5 0 Bedroom 2|balcony deck 0 7 5 2 0 Balcony`,
};

describe("starting layouts", () => {
  const GRIDS: Record<string, [number, number, number, string]> = {
    single: [16, 14, 1, "Single-storey house"], "two-storey": [16, 15, 2, "Two-storey house"], townhouse: [7, 19, 3, "Townhouse"], apartment: [15, 9, 1, "Apartment"],
  };

  it.each(starting_layouts().map((l) => [l.style, l] as const))("%s builds room by room inside its yard ring", (style, layout) => {
    const [cols, rows, floors, name] = GRIDS[style];
    const { plan } = layout;
    expect([plan.name, plan.style, plan.floors, plan.yardRing, plan.grid]).toEqual([name, style, floors, 10, { cols: cols + 20, rows: rows + 20 }]);
    expect(layout_name(style)).toBe(name);
    const rooms = ROOMS[style].split("|").map((row) => {
      const [id, kind, x, y, w, h, floor, ...words] = row.trim().split(" ");
      return [id, kind, +x + 10, +y + 10, +w, +h, +floor, words.join(" ")];
    });
    expect(plan.rooms.map((r) => [r.id, r.kind, r.x, r.y, r.w, r.h, r.floor, r.name])).toEqual(rooms);
    const palette = style_palette(style);
    for (const r of plan.rooms) expect([r.floorColor, r.wallColor]).toEqual([room_floor_colour(r.kind, palette), room_wall_colour(r.kind, palette)]);
    expect(plan.roof).toBe(style_roof(style));
    // Built plans are already valid: normalising one changes nothing.
    expect(normalise_house(JSON.parse(JSON.stringify(plan)))).toEqual({ ok: true, notes: [], house: plan });
  });

  it("carries the cards' texts, stairs and vehicles", () => {
    const [single, two, town, flat] = starting_layouts();
    expect(starting_layouts().map((l) => l.title)).toEqual(["Single-storey house", "Two-storey house", "Townhouse or rowhouse", "Apartment, condo or suite"]);
    expect(single.text).toBe("Ranch or bungalow. Two bedrooms, one bath, an attached garage and a back garden. About 1,500 sq ft.");
    expect(flat.text).toBe("Two bedrooms, one bath and a balcony. About 1,100 sq ft on one floor.");
    expect(two.plan.stairs).toEqual([{ id: "stairs", kind: "straight", x: 18, y: 18, floor: 0, dir: "n" }]);
    expect(town.plan.stairs!.map((s) => [s.x, s.y, s.floor])).toEqual([[16, 19, 0], [14, 19, 1]]);
    expect(two.plan.vehicles!.map((v) => [v.id, v.kind, v.ev, v.color, v.roomId])).toEqual([["suv", "suv", true, "#3b4a63", "garage"], ["car", "car", false, "#b8bcc4", "garage"]]);
    expect(flat.plan.vehicles).toBeUndefined();
    expect(layout_for("castle").style).toBe("single");
    expect(layout_for("apartment").plan).not.toBe(layout_for("apartment").plan);
  });
});
