// Described changes: the prompt asking the model for a short list of edits,
// the lenient reading of its reply, and applying the edits with fixed rules
// so that rooms nobody mentioned never move.

import { LAWN_KINDS, ROOM_KINDS, is_yard, type HouseOpening, type HousePlan, type HouseRoom, type RoofKind, type RoomKind, type Side } from "../plan/kinds";
import { LIMITS, is_object, order_plan, overlaps, reclean_open_walls, shift_open_walls, slug } from "../plan/model";
import { ROOFS, ROOF_NAMES, room_floor_colour, room_wall_colour, style_roof } from "../plan/styles";
import { json_pieces } from "./extract";
import { capitalise, plural } from "../../lib/helpers";

export type Edit =
  | { type: "roof"; roof: RoofKind }
  | { type: "rename"; room: string; name: string }
  | { type: "kind"; room: string; kind: RoomKind; name?: string }
  | { type: "resize"; room: string; w?: number; h?: number }
  | { type: "add"; name: string; kind: RoomKind; nextTo: string; side: Side; w: number; h: number }
  | { type: "remove"; room: string };

// ---- the prompt ----

export function floor_words(floor: number, floors: number): string {
  if (floor === 0) return "ground floor";
  if (floor === 1 && floors === 2) return "upstairs";
  return `floor ${floor + 1}`;
}


export function change_prompt(plan: HousePlan, text: string): string {
  const rooms = plan.rooms.map(
    (r) => `- ${r.id}: "${r.name}", ${r.kind}, ${floor_words(r.floor, plan.floors)} (floor ${r.floor}), at x ${r.x}, y ${r.y}, ${r.w} by ${r.h} tiles`,
  );
  return [
    "You change a home that is already drawn. Reply with ONE JSON object and nothing else, no prose and no markdown fence:",
    '{"changes": [ ... ]}',
    "Each change is one of these:",
    '{"change": "roof", "roof": "gable" | "hip" | "flat" | "rooftop"}   ("rooftop" is a rooftop patio: a flat roof to walk on, with a railing, and nothing over it)',
    '{"change": "rename", "room": ROOM_ID, "name": "the new name"}',
    '{"change": "kind", "room": ROOM_ID, "kind": RoomKind, "name": "the new name"}   (what the room is for; give a name that says it)',
    '{"change": "resize", "room": ROOM_ID, "w": tiles, "h": tiles}',
    '{"change": "add", "name": "the name", "kind": RoomKind, "next_to": ROOM_ID, "side": "n" | "s" | "e" | "w", "w": tiles, "h": tiles}   (a new room beside an existing one, on the same floor)',
    '{"change": "remove", "room": ROOM_ID}',
    `RoomKind is one of: ${ROOM_KINDS.join(", ")}. A deck, patio, lawn, garden or pool is a room too, with no walls.`,
    'Sides: "n" is the back of the home (the top of the plan), "s" the front, "w" the left, "e" the right. So "behind" or "at the back" is "n". One tile is 3 feet (0.9 m).',
    "List only what the household asked for. Everything you do not list stays exactly as it is. Use the room ids below, exactly as written.",
    "",
    `The home: ${plural(plan.floors, "floor", "floors")}, ${plan.grid.cols} by ${plan.grid.rows} tiles. The roof now: ${plan.roof ?? "the default for the home"}.`,
    "Rooms:",
    ...rooms,
    "",
    `THE CHANGE THE HOUSEHOLD ASKED FOR: ${text.trim()}`,
    "",
    "Reply with the JSON object only.",
  ].join("\n");
}

// ---- reading the reply ----

export interface ReadEdits {
  /** No list of changes at all. */
  none: boolean;
  edits: Edit[];
  /** Sentences about what could not be read. */
  notes: string[];
}

const text_of = (v: unknown): string | undefined => (typeof v === "string" && v.trim() ? v.trim() : undefined);
function size_of(v: unknown): number | undefined {
  if (typeof v === "number" && Number.isFinite(v)) return Math.round(v);
  if (typeof v === "string" && /^\s*\d+\s*$/.test(v)) return Number(v.trim());
  return undefined;
}
const YARD_WORDS: Record<string, RoomKind> = { deck: "deck", patio: "patio", lawn: "lawn", garden: "garden", pool: "pool", driveway: "driveway", walkway: "walkway" };
function kind_from_name(name: string): RoomKind | undefined {
  const last = name.trim().split(/\s+/).pop()?.toLowerCase() ?? "";
  return YARD_WORDS[last] ?? YARD_WORDS[last.replace(/s$/, "")];
}
const known_kind = (v: unknown): RoomKind | undefined => {
  const t = text_of(v)?.toLowerCase();
  return t && (ROOM_KINDS as readonly string[]).includes(t) ? (t as RoomKind) : undefined;
};
function roof_of(v: string): RoofKind | undefined {
  let t = v.trim().toLowerCase().replace(/[\s_-]*patio$/, "");
  if (t.startsWith("rooftop")) t = "rooftop";
  return (ROOFS as readonly string[]).includes(t) ? (t as RoofKind) : undefined;
}

/** One edit from an object, or the sentence saying why it was left out. */
function read_edit(o: Record<string, unknown>): Edit | string {
  const type = (text_of(o.change) ?? text_of(o.op) ?? text_of(o.type))?.toLowerCase();
  const room = text_of(o.room) ?? text_of(o.id);
  const name = text_of(o.name) ? capitalise(text_of(o.name)!) : undefined;
  switch (type) {
    case undefined:
      return "A change that did not say what kind of change it was, so it was left out.";
    case "roof": {
      const given = text_of(o.roof) ?? "";
      const roof = roof_of(given);
      return roof ? { type: "roof", roof } : `A roof change named no roof Tovrin knows (${given}).`;
    }
    case "rename":
      return room && name ? { type: "rename", room, name } : "A rename came without the room or the new name, so it was not made.";
    case "kind": {
      const kind = known_kind(o.kind);
      if (!room || !kind) return `A change of use came without the room or a kind Tovrin knows (${text_of(o.kind) ?? ""}), so it was not made.`;
      return name ? { type: "kind", room, kind, name } : { type: "kind", room, kind };
    }
    case "resize": {
      const w = size_of(o.w);
      const h = size_of(o.h);
      if (!room || (w === undefined && h === undefined) || (w !== undefined && w < 1) || (h !== undefined && h < 1))
        return "A resize came without the room or with a size below one tile, so it was not made.";
      const edit: Edit = { type: "resize", room };
      if (w !== undefined) edit.w = w;
      if (h !== undefined) edit.h = h;
      return edit;
    }
    case "add": {
      const nextTo = text_of(o.next_to) ?? text_of(o.nextTo);
      const side = text_of(o.side)?.toLowerCase();
      const w = size_of(o.w);
      const h = size_of(o.h);
      const kind = (name ? kind_from_name(name) : undefined) ?? known_kind(o.kind);
      if (!name || !kind || !nextTo || !side || !["n", "s", "e", "w"].includes(side) || !(w! > 0) || !(h! > 0))
        return "A new room came without a name, a kind, the room it goes beside, a side or a size, so it was not added.";
      return { type: "add", name, kind, nextTo, side: side as Side, w: w!, h: h! };
    }
    case "remove":
      return room ? { type: "remove", room } : "A removal came without the room, so nothing was removed.";
    default:
      return `A change Tovrin does not make (${type}) was left out.`;
  }
}

export function read_edits(reply: string): ReadEdits {
  const pieces = json_pieces(reply);
  let found = false;
  let unknown = false;
  const objects: Record<string, unknown>[] = [];
  const take_list = (list: unknown[]) => {
    if (list.length && !list.some(is_object)) {
      unknown = true;
      return;
    }
    found = true;
    for (const item of list) if (is_object(item)) objects.push(item);
  };
  for (const v of pieces.values) {
    if (Array.isArray(v)) take_list(v);
    else if (is_object(v)) {
      if (Array.isArray(v.changes)) take_list(v.changes);
      else if (is_object(v.changes)) {
        found = true;
        objects.push(v.changes);
      } else if (typeof v.change === "string" || typeof v.op === "string") {
        found = true;
        objects.push(v);
      } else unknown = true;
    } else unknown = true;
  }
  const edits: Edit[] = [];
  const seen = new Set<string>();
  const notes: string[] = [];
  for (const o of objects) {
    const e = read_edit(o);
    if (typeof e === "string") notes.push(e);
    else {
      const key = JSON.stringify(e);
      if (seen.has(key)) continue;
      seen.add(key);
      edits.push(e);
    }
  }
  if (unknown) notes.push("Part of the reply was not a change Tovrin could read, so it was left out.");
  if (pieces.unread) notes.push("Part of the reply could not be read, so a change may be missing.");
  return { none: !found, edits, notes };
}

export function no_list_text(reply: string): string {
  return `The AI did not give back a list of changes. Its reply was: ${reply.slice(0, 300)}`;
}

// ---- applying ----

export interface Applied {
  plan: HousePlan;
  done: string[];
  skipped: string[];
}

const stem = (id: string) => /^(.*-f\d+)-\d+$/.exec(id)?.[1] ?? id;
const MAX_SIZE = 20;
const clampSize = (n: number) => Math.min(MAX_SIZE, Math.max(1, n));
const SIDE_WORDS: Record<Side, string> = { n: "behind", s: "in front of", w: "to the left of", e: "to the right of" };
const OPPOSITE: Record<Side, Side> = { n: "s", s: "n", w: "e", e: "w" };

function kind_words(kind: RoomKind): string {
  if (kind === "living") return "living room";
  if (kind === "dining") return "dining room";
  if (kind === "outdoor") return "yard";
  if (kind === "other") return "room";
  return kind.replace(/-/g, " ");
}
const article = (words: string) => (/^[aeiou]/.test(words) ? "an" : "a");

type Found = { pieces: HouseRoom[] } | { problem: string };

class Editor {
  plan: HousePlan;
  done: string[] = [];
  skipped: string[] = [];
  constructor(plan: HousePlan) {
    this.plan = structuredClone(plan);
  }

  label(r: HouseRoom): string {
    return this.plan.floors > 1 ? `${r.name} (${floor_words(r.floor, this.plan.floors)})` : r.name;
  }

  pieces_of(r: HouseRoom): HouseRoom[] {
    const s = stem(r.id);
    return this.plan.rooms.filter((o) => o === r || (o.floor === r.floor && o.name === r.name && stem(o.id) === s));
  }

  find(ref: string): Found {
    const byId = this.plan.rooms.find((r) => r.id === ref);
    if (byId) return { pieces: this.pieces_of(byId) };
    const lower = ref.toLowerCase();
    const named = this.plan.rooms.filter((r) => r.name.toLowerCase() === lower);
    if (!named.length) return { problem: `No room called ${ref}.` };
    const groups: HouseRoom[][] = [];
    for (const r of named) if (!groups.some((g) => g.includes(r))) groups.push(this.pieces_of(r));
    if (groups.length > 1) {
      const floors = new Set(named.map((r) => r.floor));
      return { problem: `${ref} names more than one room${floors.size > 1 ? ", on different floors" : ""}, so nothing was done with it. Say which one.` };
    }
    return { pieces: groups[0] };
  }

  unplace(ids: Set<string>): void {
    const p = this.plan;
    p.devices = p.devices.map((d) => {
      if (d.roomId === null || !ids.has(d.roomId)) return d;
      const { x: _x, y: _y, ...rest } = d;
      return { ...rest, roomId: null };
    });
    p.staff = p.staff.map((s) => (s.roomId !== null && ids.has(s.roomId) ? { ...s, roomId: null } : s));
    if (p.vehicles) p.vehicles = p.vehicles.map((v) => (v.roomId !== null && ids.has(v.roomId) ? { ...v, roomId: null } : v));
    if (p.openings) p.openings = p.openings.filter((o) => !ids.has(o.roomId));
    if (p.frontDoor && ids.has(p.frontDoor.roomId)) delete p.frontDoor;
  }

  apply(e: Edit): void {
    switch (e.type) {
      case "roof": return this.roof(e.roof);
      case "rename": return this.rename(e.room, e.name);
      case "kind": return this.kind(e.room, e.kind, e.name);
      case "resize": return this.resize(e.room, e.w, e.h);
      case "add": return this.add(e);
      case "remove": return this.remove(e.room);
    }
  }

  roof(roof: RoofKind): void {
    if ((this.plan.roof ?? style_roof(this.plan.style)) === roof) return;
    this.plan.roof = roof;
    this.done.push(`The roof becomes a ${ROOF_NAMES[roof]}.`);
  }

  rename(ref: string, name: string): void {
    const f = this.find(ref);
    if ("problem" in f) return void this.skipped.push(f.problem);
    if (f.pieces.every((r) => r.name === name)) return;
    const label = this.label(f.pieces[0]);
    for (const r of f.pieces) r.name = name;
    this.done.push(`${label} is renamed ${name}.`);
  }

  kind(ref: string, kind: RoomKind, name?: string): void {
    const f = this.find(ref);
    if ("problem" in f) return void this.skipped.push(f.problem);
    if (f.pieces.every((r) => r.kind === kind && (name === undefined || r.name === name))) return;
    const label = this.label(f.pieces[0]);
    for (const r of f.pieces) {
      if (r.kind !== kind) {
        r.kind = kind;
        r.floorColor = room_floor_colour(kind, this.plan.palette);
        r.wallColor = room_wall_colour(kind, this.plan.palette);
      }
      if (name !== undefined) r.name = name;
    }
    const words = kind_words(kind);
    this.done.push(`${label} becomes ${article(words)} ${words}${name !== undefined ? `, named ${name}` : ""}.`);
  }

  resize(ref: string, w0?: number, h0?: number): void {
    const f = this.find(ref);
    if ("problem" in f) return void this.skipped.push(f.problem);
    const r = f.pieces[0];
    const label = this.label(r);
    if (f.pieces.length > 1) return void this.skipped.push(`${label} is made of more than one piece, so it was not resized.`);
    const w = Math.min(clampSize(w0 ?? r.w), LIMITS.grid - r.x);
    const h = Math.min(clampSize(h0 ?? r.h), LIMITS.grid - r.y);
    if (w === r.w && h === r.h) return;
    const box = { x: r.x, y: r.y, w, h };
    const other = this.plan.rooms.find((o) => o !== r && o.floor === r.floor && overlaps(o, box));
    if (other) return void this.skipped.push(`${label} cannot be ${w} by ${h}. It would run into ${this.label(other)}.`);
    r.w = w;
    r.h = h;
    this.grow(r.x + w, r.y + h);
    const before = this.plan.openings?.length ?? 0;
    if (this.plan.openings)
      this.plan.openings = this.plan.openings.filter((o) => o.roomId !== r.id || o.at < (o.side === "n" || o.side === "s" ? w : h));
    const removed = before - (this.plan.openings?.length ?? 0);
    this.done.push(
      `${label} becomes ${w} by ${h} tiles.` +
        (removed === 1 ? " 1 door or window no longer fits on its walls, so it is removed." : removed > 1 ? ` ${removed} doors or windows no longer fit on their walls, so they are removed.` : ""),
    );
  }

  remove(ref: string): void {
    const f = this.find(ref);
    if ("problem" in f) return void this.skipped.push(f.problem);
    const label = this.label(f.pieces[0]);
    const ids = new Set(f.pieces.map((r) => r.id));
    this.plan.rooms = this.plan.rooms.filter((r) => !ids.has(r.id));
    this.unplace(ids);
    this.done.push(`Removes ${label}.`);
  }

  grow(right: number, bottom: number): void {
    const g = this.plan.grid;
    this.plan.grid = { cols: Math.min(LIMITS.grid, Math.max(g.cols, right)), rows: Math.min(LIMITS.grid, Math.max(g.rows, bottom)) };
  }

  shift(dx: number, dy: number): void {
    const p = this.plan;
    p.rooms = p.rooms.map((r) => ({ ...r, x: r.x + dx, y: r.y + dy }));
    if (p.stairs) p.stairs = p.stairs.map((s) => ({ ...s, x: s.x + dx, y: s.y + dy }));
    if (p.features) p.features = p.features.map((f) => (f.front ? f : { ...f, x: f.x + dx, y: f.y + dy }));
    if (p.openWalls) p.openWalls = shift_open_walls(p.openWalls, dx, dy);
    p.grid = { cols: p.grid.cols + dx, rows: p.grid.rows + dy };
  }

  add(e: Extract<Edit, { type: "add" }>): void {
    const f = this.find(e.nextTo);
    if ("problem" in f) {
      this.skipped.push(f.problem.startsWith("No room called") ? `No room called ${e.nextTo} to put ${e.name} beside.` : `${f.problem} ${e.name} was not added.`);
      return;
    }
    const w = clampSize(e.w);
    const h = clampSize(e.h);
    const side = e.side;
    const a = f.pieces.reduce((best, r) => {
      const far = (x: HouseRoom) => (side === "n" ? -x.y : side === "s" ? x.y + x.h : side === "w" ? -x.x : x.x + x.w);
      return far(r) > far(best) ? r : best;
    });
    const floor = a.floor;
    const others = this.plan.rooms.filter((r) => r.floor === floor);
    const spots: { x: number; y: number }[] = [];
    if (side === "n" || side === "s") {
      const y = side === "n" ? a.y - h : a.y + a.h;
      for (let x = a.x; x < a.x + a.w; x++) spots.push({ x, y });
      for (let x = a.x - 1; x >= a.x - w + 1; x--) spots.push({ x, y });
    } else {
      const x = side === "w" ? a.x - w : a.x + a.w;
      for (let y = a.y; y < a.y + a.h; y++) spots.push({ x, y });
      for (let y = a.y - 1; y >= a.y - h + 1; y--) spots.push({ x, y });
    }
    const { cols, rows } = this.plan.grid;
    const fits = (s: { x: number; y: number }) =>
      Math.max(cols, s.x + w) + Math.max(0, -s.x) <= LIMITS.grid && Math.max(rows, s.y + h) + Math.max(0, -s.y) <= LIMITS.grid;
    const under = (s: { x: number; y: number }) => others.filter((r) => overlaps(r, { ...s, w, h }));
    let spot = spots.find((s) => fits(s) && under(s).length === 0);
    spot ??= spots.find((s) => fits(s) && under(s).every((r) => LAWN_KINDS.includes(r.kind)));
    const anchorLabel = this.label(a);
    if (!spot) return void this.skipped.push(`No room beside ${anchorLabel} for a ${w} by ${h} ${e.name}.`);
    const dx = Math.max(0, -spot.x);
    const dy = Math.max(0, -spot.y);
    const lines: string[] = [];
    if (dx || dy) {
      this.shift(dx, dy);
      lines.push(`To make room, the whole house moves ${plural(dy, "row", "rows")} down and ${plural(dx, "column", "columns")} right on the plan.`);
    }
    const box = { x: spot.x + dx, y: spot.y + dy, w, h };
    this.grow(box.x + w, box.y + h);

    // Lawn, garden and yard under the new room are cut around it.
    const taken: string[] = [];
    const gone = new Set<string>();
    const rooms: HouseRoom[] = [];
    const ids = new Set(this.plan.rooms.map((r) => r.id));
    for (const r of this.plan.rooms) {
      if (r.floor !== floor || !overlaps(r, box)) {
        rooms.push(r);
        continue;
      }
      const ox = Math.min(r.x + r.w, box.x + w) - Math.max(r.x, box.x);
      const oy = Math.min(r.y + r.h, box.y + h) - Math.max(r.y, box.y);
      if (ox * oy === r.w * r.h) {
        gone.add(r.id);
        taken.push(`all of ${r.name}`);
        continue;
      }
      taken.push(`${plural(ox * oy, "tile", "tiles")} of ${r.name}`);
      const parts = cut_around(r, box);
      parts.forEach((p, i) => {
        if (i === 0) rooms.push({ ...r, ...p });
        else {
          const id = next_piece_id(r.id, ids);
          ids.add(id);
          rooms.push({ ...r, ...p, id });
        }
      });
    }
    this.plan.rooms = rooms;
    if (gone.size) this.unplace(gone);

    const base = slug(e.name) || e.kind;
    let id = `${base}-f${floor + 1}`;
    for (let n = 2; ids.has(id) && !gone.has(id); n++) id = `${base}-${n}-f${floor + 1}`;
    const room: HouseRoom = {
      id, name: e.name, kind: e.kind, ...box, floor,
      floorColor: room_floor_colour(e.kind, this.plan.palette), wallColor: room_wall_colour(e.kind, this.plan.palette),
    };
    this.plan.rooms.push(room);
    this.done.push(
      ...lines,
      `Adds ${e.name} (${w} by ${h} tiles) ${SIDE_WORDS[side]} ${anchorLabel}${taken.length ? `, taking ${taken.join(", ")}` : ""}.`,
    );
    this.door(room, a, side);
  }

  /** A door between a new room and the room it was put beside, where the plan lists its doors. */
  door(added: HouseRoom, anchor: HouseRoom, side: Side): void {
    const walled = (r: HouseRoom) => !is_yard(r.kind);
    const raised = (r: HouseRoom) => r.kind === "deck" || r.kind === "patio";
    if (!((walled(added) && walled(anchor)) || (raised(added) && walled(anchor)) || (walled(added) && raised(anchor)))) return;
    const owner = walled(added) ? added : anchor;
    const other = owner === added ? anchor : added;
    const ownerSide = owner === added ? OPPOSITE[side] : side;
    const openings = this.plan.openings ?? [];
    const listed = this.plan.exactOpenings === true || openings.some((o) => o.roomId === owner.id && o.side === ownerSide);
    const newLabel = this.label(added);
    const anchorLabel = this.label(anchor);
    if (!listed) return;
    if (!openings.some((o) => o.kind === "door")) {
      this.skipped.push(`No door was added between ${newLabel} and ${anchorLabel}: this home lists no doors, and the first one would replace the front door Tovrin draws on its own. Add doors yourself, the front door first.`);
      return;
    }
    const horizontal = ownerSide === "n" || ownerSide === "s";
    const from = Math.max(horizontal ? owner.x : owner.y, horizontal ? other.x : other.y);
    const to = Math.min(horizontal ? owner.x + owner.w : owner.y + owner.h, horizontal ? other.x + other.w : other.y + other.h);
    const origin = horizontal ? owner.x : owner.y;
    const otherOrigin = horizontal ? other.x : other.y;
    const held = (p: number) =>
      openings.some((o) => o.roomId === owner.id && o.side === ownerSide && o.at === p - origin) ||
      openings.some((o) => o.roomId === other.id && o.side === OPPOSITE[ownerSide] && o.at === p - otherOrigin);
    const free: number[] = [];
    for (let p = from; p < to; p++) if (!held(p)) free.push(p);
    if (!free.length) {
      this.skipped.push(`No door was added between ${newLabel} and ${anchorLabel}: every tile of the wall they share already has a window.`);
      return;
    }
    const middle = (from + to - 1) / 2;
    const at = free.reduce((b, p) => (Math.abs(p - middle) < Math.abs(b - middle) ? p : b));
    const taken = new Set(openings.map((o) => o.id));
    let n = openings.length + 1;
    while (taken.has(`${owner.id}-${ownerSide}-door-${n}`)) n++;
    const door: HouseOpening = { id: `${owner.id}-${ownerSide}-door-${n}`, roomId: owner.id, side: ownerSide, at: at - origin, kind: "door" };
    this.plan.openings = [...openings, door];
    this.done.push(`A door joins ${newLabel} and ${anchorLabel}.`);
  }
}

/** The rectangles left of `r` once `box` is taken out: the rows above and below, then the columns beside. */
function cut_around(r: HouseRoom, box: { x: number; y: number; w: number; h: number }): { x: number; y: number; w: number; h: number }[] {
  const out: { x: number; y: number; w: number; h: number }[] = [];
  const top = Math.max(r.y, box.y);
  const bottom = Math.min(r.y + r.h, box.y + box.h);
  if (box.y > r.y) out.push({ x: r.x, y: r.y, w: r.w, h: box.y - r.y });
  if (box.y + box.h < r.y + r.h) out.push({ x: r.x, y: box.y + box.h, w: r.w, h: r.y + r.h - box.y - box.h });
  if (box.x > r.x) out.push({ x: r.x, y: top, w: box.x - r.x, h: bottom - top });
  if (box.x + box.w < r.x + r.w) out.push({ x: box.x + box.w, y: top, w: r.x + r.w - box.x - box.w, h: bottom - top });
  return out.sort((a, b) => b.w * b.h - a.w * a.h);
}

function next_piece_id(id: string, taken: Set<string>): string {
  for (let n = 2; ; n++) if (!taken.has(`${id}-${n}`)) return `${id}-${n}`;
}

/** The edits applied in order to the plan, with what was done and what was not. */
export function apply_edits(plan: HousePlan, edits: readonly Edit[]): Applied {
  const ed = new Editor(plan);
  for (const e of edits) ed.apply(e);
  return { plan: reclean_open_walls(order_plan(ed.plan)), done: ed.done, skipped: ed.skipped };
}

export interface ChangePreview {
  basis: HousePlan;
  edits: Edit[];
  notes: string[];
  result: HousePlan;
  done: string[];
  skipped: string[];
}

/** The preview of the edits on the plan; null with the "Nothing to change." text when nothing would be done. */
export function preview_edits(plan: HousePlan, edits: Edit[], notes: string[]): { preview: ChangePreview | null; text: string } {
  const a = apply_edits(plan, edits);
  if (!a.done.length) return { preview: null, text: ["Nothing to change.", ...a.skipped, ...notes].join(" ") };
  return { preview: { basis: plan, edits, notes, result: a.plan, done: a.done, skipped: a.skipped }, text: "" };
}

export type ApplyOutcome =
  | { kind: "apply"; plan: HousePlan; text: string }
  | { kind: "again"; preview: ChangePreview | null; text: string };

const same = (a: HousePlan, b: HousePlan) => a === b || JSON.stringify(a) === JSON.stringify(b);

/** Apply: the preview's result, unless the plan changed since and the same edits now do something else. */
export function apply_preview(current: HousePlan, p: ChangePreview): ApplyOutcome {
  let result = p.result;
  let done = p.done;
  if (!same(current, p.basis)) {
    const again = apply_edits(current, p.edits);
    if (again.done.join("\n") !== p.done.join("\n")) {
      const preview = again.done.length ? { ...p, basis: current, result: again.plan, done: again.done, skipped: again.skipped } : null;
      return {
        kind: "again",
        preview,
        text: preview
          ? "The house changed after that preview, so nothing was applied. Here are the same changes for the house as it is now. Check them, then choose Apply."
          : "The house changed after that preview, so nothing was applied. There is nothing left to change.",
      };
    }
    result = again.plan;
    done = again.done;
  }
  return { kind: "apply", plan: result, text: `${plural(done.length, "change", "changes")} applied.` };
}
