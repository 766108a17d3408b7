// The four starting layouts a household can pick, one per home style.

import type { HousePlan, HouseRoom, HouseStair, HouseStyleId, HouseVehicle, RoofKind, RoomKind } from "./kinds";
import { ROOM_KIND_LABELS } from "./kinds";
import { add_yard_ring, new_house, order_plan } from "./model";
import { fill_room_colours, style_label } from "./styles";

export interface StartingLayout {
  style: HouseStyleId;
  /** The card's title: the style's label. */
  title: string;
  text: string;
  plan: HousePlan;
}

// id, kind, x, y, w, h, name when it is not the kind's, floor when not 0.
type RoomRow = [id: string, kind: RoomKind, x: number, y: number, w: number, h: number, name?: string, floor?: number];

interface Recipe {
  style: HouseStyleId;
  text: string;
  name: string;
  floors: number;
  grid: [number, number];
  roof: RoofKind;
  rooms: RoomRow[];
  stairs?: HouseStair[];
  vehicles: HouseVehicle[];
}

const on = (floor: number, rows: RoomRow[]): RoomRow[] => rows.map((r) => [r[0], r[1], r[2], r[3], r[4], r[5], r[6], floor]);

const RECIPES: Recipe[] = [
  {
    style: "single",
    text: "Ranch or bungalow. Two bedrooms, one bath, an attached garage and a back garden. About 1,500 sq ft.",
    name: "Single-storey house", floors: 1, grid: [16, 14], roof: "hip",
    rooms: [
      ["garden", "garden", 0, 0, 8, 3, "Vegetable garden"], ["lawn", "lawn", 8, 0, 8, 3, "Back lawn"],
      ["garage", "garage", 0, 3, 5, 7], ["kitchen", "kitchen", 5, 3, 4, 3], ["dining", "dining", 9, 3, 3, 3],
      ["bedroom", "bedroom", 12, 3, 4, 4, "Main bedroom"], ["living", "living", 5, 6, 4, 4], ["bathroom", "bathroom", 9, 6, 3, 2],
      ["hall", "hall", 9, 8, 3, 2, "Entry"], ["bedroom-2", "bedroom", 12, 7, 4, 3], ["driveway", "driveway", 0, 10, 5, 4],
      ["lawn-2", "lawn", 5, 10, 11, 4, "Front lawn"],
    ],
    vehicles: [{ id: "car", name: "Our car", kind: "car", ev: false, color: "#8e9aa8", roomId: "garage" }],
  },
  {
    style: "two-storey",
    text: "Four bedrooms, two and a half baths, a two-car garage and a back patio. About 2,900 sq ft on two floors.",
    name: "Two-storey house", floors: 2, grid: [16, 15], roof: "gable",
    rooms: [
      ["garden", "garden", 0, 0, 5, 3, "Garden"], ["patio", "patio", 5, 0, 6, 3, "Back patio"], ["lawn", "lawn", 11, 0, 5, 3, "Back lawn"],
      ["garage", "garage", 0, 3, 6, 8], ["living", "living", 6, 3, 6, 5, "Great room"], ["kitchen", "kitchen", 12, 3, 4, 3],
      ["dining", "dining", 12, 6, 4, 2], ["hall", "hall", 6, 8, 3, 3, "Entry"], ["bathroom", "bathroom", 9, 8, 2, 3, "Powder room"],
      ["office", "office", 11, 8, 5, 3], ["driveway", "driveway", 0, 11, 6, 4], ["lawn-2", "lawn", 6, 11, 10, 4, "Front lawn"],
      ...on(1, [
        ["bedroom", "bedroom", 6, 3, 5, 4, "Main bedroom"], ["bathroom-2", "bathroom", 11, 3, 3, 4, "Main bath"],
        ["laundry", "laundry", 14, 3, 2, 2], ["bathroom-3", "bathroom", 14, 5, 2, 2, "Bath"], ["hall-2", "hall", 6, 7, 10, 1, "Landing"],
        ["bedroom-2", "bedroom", 6, 8, 4, 3], ["bedroom-3", "bedroom", 10, 8, 3, 3], ["bedroom-4", "bedroom", 13, 8, 3, 3],
      ]),
    ],
    stairs: [{ id: "stairs", kind: "straight", x: 8, y: 8, floor: 0, dir: "n" }],
    vehicles: [
      { id: "suv", name: "Family SUV", kind: "suv", ev: true, color: "#3b4a63", roomId: "garage" },
      { id: "car", name: "Commuter", kind: "car", ev: false, color: "#b8bcc4", roomId: "garage" },
    ],
  },
  {
    style: "townhouse",
    text: "Three bedrooms, two and a half baths and a back deck. About 2,600 sq ft on three floors, 20 feet wide.",
    name: "Townhouse", floors: 3, grid: [7, 19], roof: "gable",
    rooms: [
      ["garden", "garden", 0, 0, 3, 2, "Back garden"], ["deck", "deck", 3, 0, 4, 2, "Back deck"], ["living", "living", 0, 2, 7, 7, "Rec room"],
      ["garage", "garage", 0, 9, 4, 7], ["hall", "hall", 4, 9, 3, 7, "Entry"], ["driveway", "driveway", 0, 16, 4, 3],
      ["lawn", "lawn", 4, 16, 3, 3, "Front lawn"],
      ...on(1, [
        ["kitchen", "kitchen", 0, 2, 7, 4], ["living-2", "living", 0, 6, 4, 6, "Living room"], ["dining", "dining", 4, 6, 3, 3],
        ["hall-2", "hall", 4, 9, 3, 3, "Stairs"], ["office", "office", 0, 12, 4, 4], ["bathroom", "bathroom", 4, 12, 3, 2, "Powder room"],
        ["laundry", "laundry", 4, 14, 3, 2],
      ]),
      ...on(2, [
        ["bedroom", "bedroom", 0, 2, 7, 5, "Main bedroom"], ["bathroom-2", "bathroom", 0, 7, 4, 2, "Main bath"], ["hall-3", "hall", 4, 7, 3, 6],
        ["bathroom-3", "bathroom", 0, 9, 4, 2, "Bath"], ["bedroom-2", "bedroom", 0, 11, 4, 5], ["bedroom-3", "bedroom", 4, 13, 3, 3],
      ]),
    ],
    stairs: [
      { id: "stairs", kind: "straight", x: 6, y: 9, floor: 0, dir: "n" },
      { id: "stairs-2", kind: "straight", x: 4, y: 9, floor: 1, dir: "n" },
    ],
    vehicles: [{ id: "car", name: "Our car", kind: "crossover", ev: true, color: "#7a2e2e", roomId: "garage" }],
  },
  {
    style: "apartment",
    text: "Two bedrooms, one bath and a balcony. About 1,100 sq ft on one floor.",
    name: "Apartment", floors: 1, grid: [15, 9], roof: "flat",
    rooms: [
      ["kitchen", "kitchen", 0, 0, 5, 3], ["hall", "hall", 5, 0, 3, 6, "Entry"], ["bedroom", "bedroom", 8, 0, 7, 4, "Main bedroom"],
      ["living", "living", 0, 3, 5, 4], ["bathroom", "bathroom", 5, 6, 3, 3], ["bedroom-2", "bedroom", 8, 4, 7, 5],
      ["balcony", "deck", 0, 7, 5, 2, "Balcony"],
    ],
    vehicles: [],
  },
];

function default_name(id: string, kind: RoomKind): string {
  const n = /-(\d+)$/.exec(id);
  return n ? `${ROOM_KIND_LABELS[kind]} ${n[1]}` : ROOM_KIND_LABELS[kind];
}

function build(recipe: Recipe): HousePlan {
  const base = new_house(recipe.style);
  const rooms: Omit<HouseRoom, "floorColor" | "wallColor">[] = recipe.rooms.map(([id, kind, x, y, w, h, name, floor]) => ({
    id, name: name ?? default_name(id, kind), kind, x, y, w, h, floor: floor ?? 0,
  }));
  const plan: HousePlan = {
    ...base,
    name: recipe.name,
    grid: { cols: recipe.grid[0], rows: recipe.grid[1] },
    floors: recipe.floors,
    rooms: fill_room_colours(rooms, base.palette),
    roof: recipe.roof,
  };
  if (recipe.stairs) plan.stairs = recipe.stairs.map((s) => ({ ...s }));
  if (recipe.vehicles.length) plan.vehicles = recipe.vehicles.map((v) => ({ ...v }));
  return add_yard_ring(order_plan(plan));
}

/** The four starting layouts, freshly built (callers may change what they get). */
export function starting_layouts(): StartingLayout[] {
  return RECIPES.map((r) => ({ style: r.style, title: style_label(r.style), text: r.text, plan: build(r) }));
}

/** The starting layout of a style, else the first. */
export function layout_for(style: string | null | undefined): StartingLayout {
  const all = starting_layouts();
  return all.find((l) => l.style === style) ?? all[0];
}

/** The plan name of a style's starting layout ("Single-storey house"), as the household notes say it. */
export function layout_name(style: string | null | undefined): string | null {
  const r = RECIPES.find((x) => x.style === style);
  return r ? r.name : null;
}
