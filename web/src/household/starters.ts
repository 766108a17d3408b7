// What setup hands the other parts of the household: the Archivist's staff
// file, the move-in prompts, the layouts to start a
// house from, and the few house rules setup and Getting started read.

export { ARCHIVIST_ID, ARCHIVIST_MD } from "../staff/templates";

/** What another assistant is asked, one prompt at a time, when moving in. */
export { MOVE_IN_PROMPTS } from "../memory/prompts";

const WORDS = ["no", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten"];
export function numberWord(n: number): string {
  return WORDS[n] ?? String(n);
}

// ---- houses ----

export interface HouseStyle {
  id: "single" | "two-storey" | "townhouse" | "apartment";
  name: string;
  rooms: string[][];
}

export const HOUSE_STYLES: HouseStyle[] = [
  { id: "single", name: "Single storey", rooms: [["Living room", "Kitchen", "Bedroom", "Bedroom 2", "Bathroom", "Hall"]] },
  {
    id: "two-storey",
    name: "Two storeys",
    rooms: [
      ["Living room", "Kitchen", "Dining room", "Hall", "WC"],
      ["Bedroom", "Bedroom 2", "Bedroom 3", "Bathroom", "Landing"],
    ],
  },
  {
    id: "townhouse",
    name: "Townhouse",
    rooms: [["Kitchen", "Living room", "Hall"], ["Bedroom", "Bedroom 2", "Bathroom"]],
  },
  { id: "apartment", name: "Apartment", rooms: [["Living room", "Kitchen", "Bedroom", "Bathroom", "Hall"]] },
];

export function styleName(id: string | null | undefined): string | null {
  return HOUSE_STYLES.find((s) => s.id === id)?.name ?? null;
}

export interface HouseRoom {
  id: string;
  name: string;
  floor: number;
}

export interface House {
  name: string;
  style: string | null;
  locked: boolean;
  rooms: HouseRoom[];
  devices: { id: string; room: string | null }[];
  staff: { id: string; room: string | null }[];
}

export function houseFromStyle(style: HouseStyle): House {
  return {
    name: "",
    style: style.id,
    locked: false,
    rooms: style.rooms.flatMap((floor, f) =>
      floor.map((name, i) => ({ id: `r${f + 1}-${i + 1}`, name, floor: f })),
    ),
    devices: [],
    staff: [],
  };
}

/** The house as setup and Getting started read it; anything unreadable is no house. */
export function readHouse(value: unknown): House | null {
  if (!value || typeof value !== "object" || Array.isArray(value)) return null;
  const v = value as Record<string, unknown>;
  const list = (x: unknown) => (Array.isArray(x) ? x.filter((e) => e && typeof e === "object") as Record<string, unknown>[] : []);
  const placed = (x: unknown) =>
    list(x)
      .filter((e) => typeof e.id === "string")
      .map((e) => ({ id: e.id as string, room: typeof e.room === "string" ? e.room : null }));
  return {
    name: typeof v.name === "string" ? v.name : "",
    style: typeof v.style === "string" ? v.style : null,
    locked: v.locked === true,
    rooms: list(v.rooms)
      .filter((r) => typeof r.id === "string")
      .map((r) => ({ id: r.id as string, name: typeof r.name === "string" ? r.name : "", floor: typeof r.floor === "number" ? r.floor : 0 })),
    devices: placed(v.devices),
    staff: placed(v.staff),
  };
}

/** A house made ready to save: read by the rules, then named. */
export function normaliseHouse(house: unknown, name: string): House | null {
  const h = readHouse(house);
  return h ? { ...h, name } : null;
}
