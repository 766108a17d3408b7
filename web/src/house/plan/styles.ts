// Home styles (label, outside finish, roof, palette), what a written home type
// means, and the colours rooms get from the palette and their kind.

import type { HouseRoom, HouseStyleId, Palette, RoofKind, RoomKind } from "./kinds";

export type Finish = "siding" | "brick" | "stucco";

export interface HouseStyle {
  id: HouseStyleId;
  label: string;
  finish: Finish;
  roof: RoofKind;
  palette: Palette;
}

export const HOUSE_STYLES: readonly HouseStyle[] = [
  { id: "single", label: "Single-storey house", finish: "siding", roof: "hip", palette: { floor: "#b9834e", wall: "#efe4d0", roof: "#b5503a", accent: "#8fa77a" } },
  { id: "two-storey", label: "Two-storey house", finish: "siding", roof: "gable", palette: { floor: "#a06b3f", wall: "#efe4d0", roof: "#a4482f", accent: "#2f8f8a" } },
  { id: "townhouse", label: "Townhouse or rowhouse", finish: "brick", roof: "gable", palette: { floor: "#c69a63", wall: "#e8d9bf", roof: "#5a3f36", accent: "#b5892e" } },
  { id: "apartment", label: "Apartment, condo or suite", finish: "stucco", roof: "flat", palette: { floor: "#b9834e", wall: "#f1e9dc", roof: "#8c6b52", accent: "#e0765a" } },
];

export const DEFAULT_STYLE: HouseStyleId = "two-storey";

export const FINISH_NAMES: Record<Finish, string> = { siding: "lap siding", brick: "brick", stucco: "stucco" };
export const ROOF_NAMES: Record<RoofKind, string> = { gable: "gable roof", hip: "hip roof", flat: "flat roof", rooftop: "rooftop patio" };
export const ROOFS: readonly RoofKind[] = ["gable", "hip", "flat", "rooftop"];

const SYNONYMS: Record<HouseStyleId, readonly string[]> = {
  single: [
    "bungalow", "ranch", "rancher", "cottage", "cabin", "chalet", "single-storey", "single-story", "one-storey", "one-story",
    "1-storey", "1-story", "manufactured", "manufactured-home", "mobile-home", "tiny-home", "tiny-house",
  ],
  "two-storey": [
    "house", "detached", "single-family", "two-story", "2-storey", "2-story", "three-storey", "three-story", "3-storey",
    "3-story", "modern", "colonial", "farmhouse", "split-level", "duplex", "semi-detached", "semi", "villa",
  ],
  townhouse: ["townhome", "rowhouse", "row-house", "rowhome", "terrace", "terraced", "terraced-house", "brownstone"],
  apartment: [
    "condo", "condominium", "flat", "unit", "studio", "loft", "suite", "basement-suite", "penthouse", "co-op", "coop",
    "triplex", "fourplex", "multiplex", "multi-family",
  ],
};

function style_of(style: string | null | undefined): HouseStyle {
  return HOUSE_STYLES.find((s) => s.id === style) ?? HOUSE_STYLES[1];
}

/** The style's palette (a fresh copy); an unknown style reads as two-storey. */
export function style_palette(style: string | null | undefined): Palette {
  return { ...style_of(style).palette };
}
export function style_roof(style: string | null | undefined): RoofKind {
  return style_of(style).roof;
}
export function style_finish(style: string | null | undefined): Finish {
  return style_of(style).finish;
}
export function style_label(style: string | null | undefined): string {
  return style_of(style).label;
}

/** A written home type as a style: the style itself or a synonym's, else null. */
export function style_from_text(text: string): HouseStyleId | null {
  const key = text.trim().toLowerCase().replace(/[\s_]+/g, "-");
  for (const s of HOUSE_STYLES) if (s.id === key || SYNONYMS[s.id].includes(key)) return s.id;
  return null;
}

type Shift = readonly [number, number, number];
const SHIFTS: Partial<Record<RoomKind, { floor: Shift; wall: Shift }>> = {
  kitchen: { floor: [-8, -0.18, 0.12], wall: [-4, -0.3, 0.14] },
  bathroom: { floor: [-14, -0.22, 0.16], wall: [-12, -0.28, 0.18] },
  laundry: { floor: [-10, -0.24, 0.1], wall: [-6, -0.32, 0.12] },
  garage: { floor: [0, -0.5, -0.12], wall: [0, -0.55, -0.06] },
  bedroom: { floor: [6, 0.04, 0.03], wall: [10, 0.06, 0.04] },
  living: { floor: [4, 0.02, 0], wall: [0, 0, 0.02] },
  dining: { floor: [8, 0.06, -0.02], wall: [12, 0.05, -0.02] },
  office: { floor: [2, -0.02, -0.04], wall: [-2, -0.04, 0] },
  hall: { floor: [0, -0.06, 0.05], wall: [0, -0.08, 0.06] },
};

const YARD_FLOORS: Partial<Record<RoomKind, string>> = {
  lawn: "#5e8f3c", outdoor: "#5e8f3c", garden: "#5a4330", pool: "#4aa3df", driveway: "#b9b9b4", walkway: "#cbc7bd", patio: "#b9b7b0",
};
const DECK_SHIFT: Shift = [0, 0.02, -0.16];

export const MATERIAL_COLOURS = { glass: "#9fb6c6", concrete: "#a8a5a0", bark: "#6b5442" } as const;

function read_rgb(hex: string): [number, number, number] {
  const short = /^#([0-9a-f])([0-9a-f])([0-9a-f])$/i.exec(hex);
  const long = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})/i.exec(hex);
  const parts = short ? short.slice(1).map((d) => d + d) : long ? long.slice(1) : null;
  if (!parts) return [0.5, 0.5, 0.5];
  return parts.map((p) => parseInt(p, 16) / 255) as [number, number, number];
}

/** The colour moved in hue (degrees), saturation and lightness (-1..1 each). */
export function shift_colour(hex: string, hue: number, saturation: number, lightness: number): string {
  const [r, g, b] = read_rgb(hex);
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const l = (max + min) / 2;
  const d = max - min;
  let h = 0;
  let s = 0;
  if (d !== 0) {
    s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
    if (max === r) h = (g - b) / d + (g < b ? 6 : 0);
    else if (max === g) h = (b - r) / d + 2;
    else h = (r - g) / d + 4;
    h *= 60;
  }
  const nh = (((h + hue + 360) % 360) + 360) % 360;
  const ns = Math.min(1, Math.max(0, s + saturation));
  const nl = lightness >= 0 ? l + lightness * (1 - l) : l + lightness * l;
  const a = ns * Math.min(nl, 1 - nl);
  const channel = (n: number) => {
    const k = (n + nh / 30) % 12;
    const value = nl - a * Math.max(-1, Math.min(k - 3, 9 - k, 1));
    return Math.round(value * 255).toString(16).padStart(2, "0");
  };
  return `#${channel(0)}${channel(8)}${channel(4)}`;
}

export function room_floor_colour(kind: RoomKind, palette: Palette): string {
  const fixed = YARD_FLOORS[kind];
  if (fixed) return fixed;
  if (kind === "deck") return shift_colour(palette.floor, ...DECK_SHIFT);
  const shift = SHIFTS[kind];
  return shift ? shift_colour(palette.floor, ...shift.floor) : palette.floor;
}

export function room_wall_colour(kind: RoomKind, palette: Palette): string {
  const shift = SHIFTS[kind];
  return shift ? shift_colour(palette.wall, ...shift.wall) : palette.wall;
}

type Colourable = Omit<HouseRoom, "floorColor" | "wallColor"> & Partial<Pick<HouseRoom, "floorColor" | "wallColor">>;

/** Rooms with their colours, those already set kept. */
export function fill_room_colours(rooms: readonly Colourable[], palette: Palette): HouseRoom[] {
  return rooms.map((r) => ({
    ...r,
    floorColor: r.floorColor ?? room_floor_colour(r.kind, palette),
    wallColor: r.wallColor ?? room_wall_colour(r.kind, palette),
  }));
}

/** Rooms with their colours worked out again from the palette. */
export function reset_room_colours(rooms: readonly Colourable[], palette: Palette): HouseRoom[] {
  return rooms.map((r) => ({ ...r, floorColor: room_floor_colour(r.kind, palette), wallColor: room_wall_colour(r.kind, palette) }));
}
