// The house record's types and the fixed tables every house rule reads: room
// and device kinds with their labels and groups, which rooms a door may join
// and where the automatic doors prefer to go.
import { capitalise } from "../../lib/helpers";

export const ROOM_KINDS = [
  "living", "kitchen", "dining", "bedroom", "bathroom", "office", "garage", "hall", "laundry",
  "outdoor", "patio", "deck", "lawn", "garden", "pool", "driveway", "walkway", "other",
] as const;
export type RoomKind = (typeof ROOM_KINDS)[number];

export const ROOM_KIND_LABELS: Record<RoomKind, string> = {
  living: "Living room", kitchen: "Kitchen", dining: "Dining room", bedroom: "Bedroom", bathroom: "Bathroom",
  office: "Office", garage: "Garage", hall: "Hall", laundry: "Laundry", outdoor: "Yard", patio: "Patio",
  deck: "Deck", lawn: "Lawn", garden: "Garden", pool: "Pool", driveway: "Driveway", walkway: "Walkway", other: "Room",
};

export const YARD_KINDS: readonly RoomKind[] = ["outdoor", "patio", "deck", "lawn", "garden", "pool", "driveway", "walkway"];
export const RAISED_YARD_KINDS: readonly RoomKind[] = ["patio", "deck"];
export const GROUND_YARD_KINDS: readonly RoomKind[] = ["outdoor", "lawn", "garden", "pool", "driveway", "walkway"];
export const PARKING_KINDS: readonly RoomKind[] = ["garage", "driveway"];
export const LAWN_KINDS: readonly RoomKind[] = ["lawn", "garden", "outdoor"];
export const CONNECTING_KINDS: readonly RoomKind[] = ["hall", "living", "dining", "kitchen", "other"];

export const is_yard = (kind: RoomKind): boolean => YARD_KINDS.includes(kind);

export const DEVICE_KINDS = [
  "router", "hub", "computer", "phone", "tablet", "tv", "speaker", "camera", "light", "thermostat",
  "appliance", "printer", "console", "iot", "unknown",
] as const;
export type DeviceKind = (typeof DEVICE_KINDS)[number];

const DEVICE_LABEL_EXCEPTIONS: Partial<Record<DeviceKind, string>> = {
  iot: "Smart device", tv: "Television", hub: "Smart hub", console: "Game console",
};
export function device_kind_label(kind: DeviceKind): string {
  return DEVICE_LABEL_EXCEPTIONS[kind] ?? capitalise(kind);
}

/** Whether a door may join two rooms with walls. */
export function rooms_may_connect(a: RoomKind, b: RoomKind): boolean {
  if (a === "hall" || b === "hall") return true;
  if (a === "garage" || b === "garage") return false;
  if (a === "bathroom" || b === "bathroom") {
    const other = a === "bathroom" ? b : a;
    return other === "bedroom" || other === "laundry";
  }
  if (a === "laundry" || b === "laundry") {
    const other = a === "laundry" ? b : a;
    return other === "kitchen";
  }
  if (a === "bedroom" && b === "bedroom") return false;
  for (const [one, other] of [[a, b], [b, a]] as const) {
    if ((one === "bedroom" || one === "office") && !CONNECTING_KINDS.includes(other)) return false;
  }
  return true;
}

export const FRONT_DOOR_PREFERENCE: Partial<Record<RoomKind, number>> = {
  hall: 5, living: 4, dining: 3, kitchen: 2, office: 2, other: 1, laundry: 0, bedroom: 0, bathroom: -2,
};
export const DECK_DOOR_PREFERENCE: Partial<Record<RoomKind, number>> = {
  living: 4, kitchen: 3, dining: 3, hall: 2, bedroom: 1, office: 1, other: 1, laundry: 0,
};
export const GARAGE_ENTRY_PREFERENCE: Partial<Record<RoomKind, number>> = {
  laundry: 4, hall: 3, kitchen: 2, living: 1, other: 0, dining: 0,
};

export type Side = "n" | "s" | "w" | "e";
export const SIDES: readonly Side[] = ["n", "s", "w", "e"];

export interface Palette {
  wall: string;
  floor: string;
  roof: string;
  accent: string;
}

export interface HouseRoom {
  id: string;
  name: string;
  kind: RoomKind;
  x: number;
  y: number;
  w: number;
  h: number;
  floor: number;
  floorColor: string;
  wallColor: string;
}

export interface HouseDevice {
  id: string;
  name: string;
  kind: DeviceKind;
  roomId: string | null;
  ip?: string;
  mac?: string;
  vendor?: string;
  hostname?: string;
  online?: boolean;
  seen?: number;
  x?: number;
  y?: number;
}

export interface StaffPlacement {
  agentId: string;
  roomId: string | null;
}

export interface HouseOpening {
  id: string;
  roomId: string;
  side: Side;
  at: number;
  kind: "window" | "door";
}

export interface OpenWall {
  floor: number;
  dir: "h" | "v";
  x: number;
  y: number;
  len: number;
}

export type StairKind = "straight" | "l-shaped" | "spiral";
export interface HouseStair {
  id: string;
  kind: StairKind;
  x: number;
  y: number;
  floor: number;
  dir: Side;
}

export type VehicleKind = "car" | "suv" | "crossover" | "truck";
export interface HouseVehicle {
  id: string;
  name: string;
  kind: VehicleKind;
  ev: boolean;
  color: string;
  roomId: string | null;
}

export type FeatureKind = "walkway" | "shrub" | "tree" | "fence" | "mailbox";
export interface HouseFeature {
  id: string;
  kind: FeatureKind;
  name: string;
  x: number;
  y: number;
  w?: number;
  h?: number;
  seed?: number;
  front?: { length: number; width: number };
}

export interface FrontDoor {
  roomId: string;
  side: Side;
  at: number;
  width?: 1 | 2 | 3;
}

export interface Placements {
  devices: Record<string, { roomId: string; x?: number; y?: number }>;
  staff: Record<string, string>;
  vehicles: Record<string, string>;
}

export type HouseStyleId = "single" | "two-storey" | "townhouse" | "apartment";
export type RoofKind = "gable" | "hip" | "flat" | "rooftop";

export interface HousePlan {
  version: 1;
  name: string;
  style: HouseStyleId;
  palette: Palette;
  grid: { cols: number; rows: number };
  floors: number;
  rooms: HouseRoom[];
  devices: HouseDevice[];
  staff: StaffPlacement[];
  roof?: RoofKind;
  openings?: HouseOpening[];
  exactOpenings?: true;
  openWalls?: OpenWall[];
  stairs?: HouseStair[];
  vehicles?: HouseVehicle[];
  features?: HouseFeature[];
  yardRing?: number;
  frontDoor?: FrontDoor;
  locked?: boolean;
  unlockedWith?: Placements;
}

/** The key order a plan is written in. */
export const PLAN_KEYS: readonly (keyof HousePlan)[] = [
  "version", "name", "style", "palette", "grid", "floors", "rooms", "devices", "staff", "roof", "openings",
  "exactOpenings", "openWalls", "stairs", "vehicles", "features", "yardRing", "frontDoor", "locked", "unlockedWith",
];
