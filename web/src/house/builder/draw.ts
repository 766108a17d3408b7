// Drawing a house from the household's words: the prompt, the room count a
// description suggests, merging a drawn plan into the plan so far, the floor
// area check and the outcome sentence.

import { ROOM_KINDS, type HouseDevice, type HousePlan } from "../plan/kinds";
import { order_plan, reclean_open_walls } from "../plan/model";

export interface FloorArea {
  sqft: number;
  tiles: number;
}

export type AreaUnit = "sqft" | "sqm";

/** The floor area typed in, or null when it is not a usable number. */
export function floor_area(value: number, unit: AreaUnit): FloorArea | null {
  if (!Number.isFinite(value) || value <= 0) return null;
  const sqft = unit === "sqm" ? value * 10.7639 : value;
  if (sqft < 200 || sqft > 20000) return null;
  return { sqft: Math.round(sqft), tiles: Math.round(sqft / 9) };
}

export interface PromptAgent {
  id: string;
  name: string;
}

const KINDS = ROOM_KINDS.join(", ");

/** The drawing instructions for the plan so far (null: none yet). */
export function drawing_prompt(plan: HousePlan | null, agents: readonly PromptAgent[], area: FloorArea | null): string {
  const cols = plan?.grid.cols ?? 16;
  const rows = plan?.grid.rows ?? 10;
  const lines = [
    "You convert a description of a home, or a floor plan image if one is attached, into ONE JSON object and nothing else. No prose, no markdown fence, no comments before or after the object.",
    "",
    "Schema:",
    '{"name": string, "style": "single" | "two-storey" | "townhouse" | "apartment", "floors": integer,',
    ' "rooms": [{"id": string, "name": string, "kind": RoomKind, "x": integer, "y": integer, "w": integer, "h": integer, "floor": integer}],',
    ' "devices": [{"id": string, "name": string, "kind": string, "roomId": string | null}],',
    ' "staff": [{"agentId": string, "roomId": string}]}',
    `RoomKind is one of: ${KINDS}.`,
    "",
    `Grid: each floor is ${cols} columns (x from 0 to ${cols - 1}) by ${rows} rows (y from 0 to ${rows - 1}). A room is a rectangle of whole tiles: x,y is its top-left tile, w,h its width and height. Rooms on the same floor must not overlap and must stay inside the grid.` +
      (area ? "" : " Typical sizes: bedroom 4x3, living room 6x4, kitchen 4x4, bathroom 3x3, hall 2 wide.") +
      ' Yard zones are rooms too: lawn, garden, patio, deck, pool, driveway, walkway (no walls). Put the house in the middle rows with the front yard and driveway at the bottom (larger y) and the back yard at the top. Floors start at 0 for the ground floor. Room ids are short lowercase slugs, unique across the house ("living", "bedroom-2").',
  ];
  if (area)
    lines.push(
      "",
      "Scale: one tile is 3 feet square, so one tile is 9 square feet of floor. A 4 by 3 room is 12 by 9 feet, 108 square feet. A 6 by 5 room is 18 by 15 feet, 270 square feet.",
      "Sizes to start from, in tiles: bedroom 4x3, main bedroom 5x4, living room 6x5, kitchen 4x4, dining 4x4, bathroom 3x2, main bathroom 3x3, office 3x3, laundry 2x2, hall 2 wide, garage 6x6 for two cars.",
      "Rooms drawn on a grid come out smaller than real ones. Where a room could be either of two sizes, write the larger.",
      `This home has about ${area.sqft} square feet of floor indoors, which is ${area.tiles} tiles at 9 square feet each. Add up w times h for every indoor room on every floor and make that total come to about ${area.tiles}. Yards, patios, decks, driveways and the garage do not count toward it.`,
      `Lay out each floor in rows, left to right. In a row each room starts where the one before it ends: a 6x4 room at x 0 is followed by a room at x 6. A row may not pass column ${cols - 1}. When it would, start a second row directly below the first, at the first row's y plus the tallest h in that row: a first row at y 1 with rooms 4 tall puts the second row at y 5. Two rooms on the same floor never share a tile, and a room that does is thrown away.`,
    );
  lines.push(
    "",
    "Staff: place every agent listed below in a sensible room using its agentId. A chef goes in the kitchen, an accountant in the office or living room, an educator in a bedroom or office, a gardener outdoors or in the garage. Anyone else goes where the name suggests, otherwise the living room.",
  );
  const listed = agents.filter((a) => a.id !== "builder");
  lines.push(listed.length ? `Agents: ${listed.map((a) => `${a.id} (${a.name})`).join(", ")}` : "Agents: none, so staff is [].");
  lines.push("");
  const devices = plan?.devices ?? [];
  if (devices.length)
    lines.push(
      `Devices: copy this array into the output. You may change a device's roomId to a room in your layout; change nothing else. ${JSON.stringify(devices.map((d) => ({ id: d.id, name: d.name, kind: d.kind, roomId: d.roomId })))}`,
    );
  else lines.push('Devices: output "devices": [].');
  if (plan && plan.rooms.length) {
    const rooms = plan.rooms.map((r) => `${r.id}:${r.kind} f${r.floor} ${r.x},${r.y} ${r.w}x${r.h}`).join("; ");
    lines.push("", `Existing layout (keep rooms the user did not ask to change): ${rooms}. Its style is "${plan.style}"; keep that unless the description says the home is a different kind.`);
  }
  return lines.join("\n");
}

export interface PicturePass {
  index: number;
  count: number;
  name: string;
}

/** The whole user message of one drawing pass. */
export function drawing_message(prompt: string, description: string, picture: PicturePass | null): string {
  let said = description.trim();
  if (picture && picture.count === 1 && !said) said = "Read the attached floor plan or photo and lay out the rooms.";
  else if (picture && picture.count > 1)
    said = [
      ...(said ? [said] : []),
      `Picture ${picture.index + 1} of ${picture.count} of the same home: ${picture.name}.`,
      "Add what this picture shows to the layout and keep every room in the existing layout above. Do not start over.",
    ].join("\n");
  return `${prompt}\n\nDESCRIPTION:\n${said}\n\nReply with the JSON object only.`;
}

// ---- the room count a description suggests ----

const ROOM_WORDS = [
  "bedroom", "bathroom", "bath", "powder room", "ensuite", "en-suite", "kitchen", "pantry", "living room", "great room",
  "family room", "lounge", "dining room", "den", "office", "study", "library", "bonus room", "playroom", "gym", "laundry",
  "mudroom", "utility room", "furnace room", "garage", "hall", "hallway", "entry", "foyer", "closet", "walk-in closet",
  "basement", "attic", "balcony", "patio", "deck", "porch", "lawn", "garden", "yard", "pool", "driveway", "walkway", "shed",
  "workshop", "nursery", "guest room", "media room", "theater", "cellar", "bed room", "bath room",
];
const pluralForm = (w: string) => (/[^aeiou]y$/.test(w) ? `${w.slice(0, -1)}ies` : /(ch|sh|s|x)$/.test(w) ? `${w}es` : `${w}s`);
const escape = (w: string) => w.replace(/[-/\\^$*+?.()|[\]{}]/g, "\\$&").replace(/ /g, "\\s+");
const FORMS = ROOM_WORDS.flatMap((w) => [w, pluralForm(w)]).sort((a, b) => b.length - a.length);
const ROOM_RE = new RegExp(`(?<![a-z])(?:${FORMS.map(escape).join("|")})(?![a-z])`, "gi");
const HOME_AFTER = /^[\s-]*(?:apartments?|flats?|houses?|homes?|condos?|townhouses?|bungalows?|cabins?|units?|suites?)(?![a-z])/i;
const NUMBER_WORDS = ["one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten"];
const NUMBER_BEFORE = new RegExp(
  `(?<![a-z0-9])(\\d+|${NUMBER_WORDS.join("|")})[\\s-]*(?:(car|more|shared|full|half|small|big|large)[\\s-]*)?$`,
  "i",
);

/** How many rooms the words name, before the floor of four. */
export function counted_rooms(description: string): number {
  let total = 0;
  for (const m of description.matchAll(ROOM_RE)) {
    const at = m.index ?? 0;
    const after = description.slice(at + m[0].length);
    if (HOME_AFTER.test(after)) continue;
    const before = description.slice(Math.max(0, at - 12), at);
    const n = NUMBER_BEFORE.exec(before);
    let times = 1;
    if (n) {
      const word = n[1].toLowerCase();
      const value = /^\d+$/.test(word) ? Number(word) : NUMBER_WORDS.indexOf(word) + 1;
      const garage = /^garages?$/i.test(m[0]);
      times = garage && n[2]?.toLowerCase() === "car" ? 1 : Math.min(10, Math.max(1, value));
    }
    total += times;
  }
  return total;
}

/** The expected room count of a description: at least four. */
export function expected_rooms(description: string): number {
  return Math.max(4, counted_rooms(description));
}

// ---- merging ----

/** A drawn plan put together with the plan so far. */
export function merge_drawn(earlier: HousePlan | null, drawn: HousePlan): HousePlan {
  if (!earlier) return drawn;
  const ids = new Set(drawn.rooms.map((r) => r.id));
  const drawnRoom = new Map(drawn.devices.map((d) => [d.id, d.roomId]));
  const devices = earlier.devices.map((d): HouseDevice => {
    const given = drawnRoom.get(d.id);
    const roomId = given != null && ids.has(given) ? given : d.roomId !== null && ids.has(d.roomId) ? d.roomId : null;
    if (roomId === d.roomId) return d;
    const { x: _x, y: _y, ...rest } = d;
    return { ...rest, roomId };
  });
  const out: HousePlan = {
    ...drawn,
    name: drawn.name === "My home" ? earlier.name : drawn.name,
    devices,
    staff: drawn.staff.map((s) => (s.roomId !== null && ids.has(s.roomId) ? s : { ...s, roomId: null })),
  };
  const openings = drawn.openings?.length ? drawn.openings : (earlier.openings ?? []).filter((o) => ids.has(o.roomId));
  if (openings.length) out.openings = openings;
  else delete out.openings;
  const stairs = drawn.stairs?.length ? drawn.stairs : (earlier.stairs ?? []).filter((s) => s.floor < drawn.floors);
  if (stairs.length) out.stairs = stairs;
  else delete out.stairs;
  if (earlier.vehicles) out.vehicles = earlier.vehicles.map((v) => (v.roomId !== null && !ids.has(v.roomId) ? { ...v, roomId: null } : v));
  else delete out.vehicles;
  const roof = drawn.roof ?? earlier.roof;
  if (roof) out.roof = roof;
  if (drawn.exactOpenings || earlier.exactOpenings) out.exactOpenings = true;
  const ring = Math.max(drawn.yardRing ?? -1, earlier.yardRing ?? -1);
  if (ring >= 0) out.yardRing = ring;
  const features = drawn.features ?? earlier.features;
  if (features) out.features = features;
  const door = drawn.frontDoor ?? earlier.frontDoor;
  if (door && ids.has(door.roomId)) out.frontDoor = door;
  else delete out.frontDoor;
  const walls = drawn.openWalls ?? earlier.openWalls;
  if (walls) out.openWalls = walls;
  return reclean_open_walls(order_plan(out));
}

// ---- the outcome ----

export interface DrawOutcome {
  /** Passes that gave a plan. */
  drawn: number;
  /** Passes asked for (pictures, or 1). */
  passes: number;
  pictures: number;
  stopped: boolean;
  rooms: number;
  notes: string[];
  /** What the model said when it gave no house (first 300 characters), or the normaliser's error. */
  remembered: string;
  /** Names of pictures whose pass gave no house. */
  unread: string[];
  /** Pictures left when stopped. */
  remaining: number;
}

/** The sentence the box shows after drawing. */
export function draw_outcome_text(o: DrawOutcome): string {
  if (o.drawn === 0) {
    if (o.stopped) return `Stopped before anything was drawn.${o.pictures ? " Your pictures are still attached." : ""}`;
    if (o.pictures > 1) return `The model did not return a house from any of the ${o.pictures} pictures. The last thing it said: ${o.remembered}`;
    return `The AI did not give back a house. ${o.remembered}`;
  }
  let text = `Drew ${o.rooms} rooms${o.pictures > 1 ? ` from ${o.drawn} of ${o.pictures} pictures` : ""}.`;
  for (const n of [...new Set(o.notes)]) text += ` ${n}`;
  if (o.stopped && o.remaining > 0)
    text += ` Stopped there; the remaining ${o.remaining} ${o.remaining === 1 ? "picture is" : "pictures are"} still attached.`;
  else if (o.unread.length) text += ` Could not read ${o.unread.join(", ")}; left them attached to try again.`;
  return text;
}
