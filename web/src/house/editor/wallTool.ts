// The walls tool's pointer and keyboard rules: what lies under the pointer
// (a grid point, a piece of wall between two rooms, or a line across one
// room), what a click, a drag or a key does, the hint it shows and the guides
// the stage draws. Pure: the page hands the outcomes to set_house.

import type { HousePlan, HouseRoom } from "../plan/kinds";
import { has_walls } from "../plan/derive";
import type { WallGuide } from "../page/HouseStage";
import { close_wall, draw_wall, draw_wall_part, open_wall, piece_state, wall_rows, INSIDE_ROOM, type Piece } from "./walls";
import { refuse, type Outcome } from "./ops";
import { KEYS } from "../../lib/keys";
import { plural } from "../../lib/helpers";

type Pt = { x: number; y: number };
export interface KeyLine {
  roomId: string;
  dir: "h" | "v";
  at: number;
}
/** A drag in progress: where it was pressed, where the pointer is, and whether Command (Control) is held now. */
export interface Drag {
  from: Pt;
  to: Pt;
  command: boolean;
}
export interface ToolState {
  first: Pt | null;
  picked: Piece | null;
  line: KeyLine | null;
  hover: Pt | null;
  drag: Drag | null;
  /** The last refusal, shown in place of the hint until the next move. */
  note: string | null;
}
export const IDLE: ToolState = { first: null, picked: null, line: null, hover: null, drag: null, note: null };

export type Target =
  | { kind: "point"; x: number; y: number }
  | { kind: "piece"; piece: Piece; open: boolean }
  | { kind: "line"; room: HouseRoom; dir: "h" | "v"; at: number }
  | null;

/** What a tool action did: the new tool state, and a changed plan with its announcement. */
export interface ToolResult {
  state: ToolState;
  outcome?: Outcome;
  announce?: string;
}

export const DRAWN = "Wall drawn. Undo takes it back.";
export const OPENED = "This wall is open. Undo takes it back.";
export const CLOSED = "This wall is closed again. Undo opens it.";
export const JOINED = "These rooms are one room now. Undo takes them back.";

const walled = (house: HousePlan, floor: number) => house.rooms.filter((r) => r.floor === floor && has_walls(r));
const owner = (rooms: readonly HouseRoom[], tx: number, ty: number) => rooms.find((r) => tx >= r.x && tx < r.x + r.w && ty >= r.y && ty < r.y + r.h);

export function classify(house: HousePlan, floor: number, p: Pt): Target {
  const rooms = walled(house, floor);
  const cx = Math.round(p.x);
  const cy = Math.round(p.y);
  if (Math.hypot(p.x - cx, p.y - cy) <= 0.25 && rooms.some((r) => cx >= r.x && cx <= r.x + r.w && cy >= r.y && cy <= r.y + r.h)) return { kind: "point", x: cx, y: cy };
  const dx = Math.abs(p.x - cx);
  const dy = Math.abs(p.y - cy);
  if (Math.min(dx, dy) > 0.3) return null;
  const v = dx <= dy;
  const line = v ? cx : cy;
  const pos = Math.floor(v ? p.y : p.x);
  const a = v ? owner(rooms, line - 1, pos) : owner(rooms, pos, line - 1);
  const b = v ? owner(rooms, line, pos) : owner(rooms, pos, line);
  if (a && b && a !== b) {
    const piece: Piece = v ? { floor, dir: "v", x: line, y: pos, len: 1 } : { floor, dir: "h", x: pos, y: line, len: 1 };
    return { kind: "piece", piece, open: piece_state(house, piece) === "all" };
  }
  if (a && a === b) return { kind: "line", room: a, dir: v ? "v" : "h", at: line };
  return null;
}

/** The wall from a first point toward the pointer: its draw, or why not; null when it has no length. */
export function wall_from(house: HousePlan, floor: number, first: Pt, to: Pt): { outcome: Outcome; end: Pt } | null {
  const v = Math.abs(to.y - first.y) >= Math.abs(to.x - first.x);
  const endAlong = Math.round(v ? to.y : to.x);
  const start = v ? first.y : first.x;
  if (endAlong === start) return null;
  const forward = endAlong > start;
  const rooms = walled(house, floor);
  const tile = forward ? start : start - 1;
  const a = v ? owner(rooms, first.x - 1, tile) : owner(rooms, tile, first.y - 1);
  const b = v ? owner(rooms, first.x, tile) : owner(rooms, tile, first.y);
  const at = v ? first.x : first.y;
  if (!a || a !== b) return { outcome: refuse(INSIDE_ROOM), end: v ? { x: first.x, y: endAlong } : { x: endAlong, y: first.y } };
  const lo = v ? a.y : a.x;
  const hi = v ? a.y + a.h : a.x + a.w;
  const end = Math.min(Math.max(endAlong, lo), hi);
  const outcome = draw_wall_part(house, a.id, v ? "v" : "h", at, Math.min(start, end), Math.max(start, end));
  return { outcome, end: v ? { x: first.x, y: end } : { x: end, y: first.y } };
}

export function click(house: HousePlan, floor: number, s: ToolState, p: Pt, command: boolean): ToolResult {
  const base = { ...s, drag: null, note: null };
  if (s.first) {
    const w = wall_from(house, floor, s.first, p);
    if (!w) return { state: { ...base, first: null } };
    if (!w.outcome.ok) return { state: { ...base, note: w.outcome.reason } };
    return { state: { ...base, first: null, picked: null }, outcome: w.outcome, announce: DRAWN };
  }
  const t = classify(house, floor, p);
  if (t?.kind === "piece" && command) return finish(base, open_wall(house, t.piece), OPENED);
  if (t?.kind === "point") return { state: { ...base, first: { x: t.x, y: t.y }, picked: null } };
  if (t?.kind === "piece" && t.open) return finish(base, close_wall(house, t.piece), CLOSED);
  if (t?.kind === "piece") return { state: { ...base, picked: t.piece } };
  return { state: { ...base, first: null, picked: null } };
}

function finish(s: ToolState, outcome: Outcome, announce: string): ToolResult {
  if (!outcome.ok) return { state: { ...s, note: outcome.reason } };
  return { state: { ...s, picked: null }, outcome, announce };
}

/** What a drag would do if released now: a refusal, a piece of wall opened or closed, or a wall drawn; null when it has no length. */
export type DragEffect =
  | { kind: "refused"; reason: string }
  | { kind: "open" | "close"; piece: Piece; outcome: Outcome }
  | { kind: "draw"; start: Pt; end: Pt; outcome: Outcome }
  | null;

/** The one reading of a drag, for its release and for its preview while it is in progress. */
export function drag_effect(house: HousePlan, floor: number, d: Drag): DragEffect {
  const { from, to, command } = d;
  let t = classify(house, floor, from);
  if (t?.kind === "point" && command) {
    // A Command-drag from a corner runs along the wall it starts: look a little way along the drag.
    const v = Math.abs(to.y - from.y) >= Math.abs(to.x - from.x);
    const ahead = v ? { x: from.x, y: from.y + 0.3 * Math.sign(to.y - from.y) } : { x: from.x + 0.3 * Math.sign(to.x - from.x), y: from.y };
    t = classify(house, floor, ahead);
  }
  const refused = (reason: string): DragEffect => ({ kind: "refused", reason });
  const alongOk = (v: boolean) => {
    const along = Math.abs(v ? to.y - from.y : to.x - from.x);
    const across = Math.abs(v ? to.x - from.x : to.y - from.y);
    return along >= 0.5 && across <= along;
  };
  const span = (piece: Piece): Piece => {
    const v = piece.dir === "v";
    const a = v ? from.y : from.x;
    const b = v ? to.y : to.x;
    const lo = Math.floor(Math.min(a, b));
    const hi = Math.max(lo + 1, Math.ceil(Math.max(a, b)));
    return v ? { ...piece, y: lo, len: hi - lo } : { ...piece, x: lo, len: hi - lo };
  };
  if (t?.kind === "piece") {
    if (!alongOk(t.piece.dir === "v")) return refused(command ? "Drag along the wall to open it." : "Drag along the line.");
    if (command) {
      const piece = span(t.piece);
      return { kind: "open", piece, outcome: open_wall(house, piece) };
    }
    if (!t.open) return refused(`That wall is between two rooms already. Hold ${KEYS.command} and drag along it to open it.`);
    const piece = span(t.piece);
    return { kind: "close", piece, outcome: close_wall(house, piece) };
  }
  if (command) return refused(`Hold ${KEYS.command} and drag along a wall between two rooms to open it.`);
  const start = t?.kind === "point" ? { x: t.x, y: t.y } : t?.kind === "line" ? (t.dir === "v" ? { x: t.at, y: Math.round(from.y) } : { x: Math.round(from.x), y: t.at }) : null;
  if (!start) return refused("Start on a line inside a room, then drag along it to draw a wall.");
  const v = t?.kind === "line" ? t.dir === "v" : Math.abs(to.y - from.y) >= Math.abs(to.x - from.x);
  if (!alongOk(v)) return refused("Drag along the line.");
  const w = wall_from(house, floor, start, to);
  return w && { kind: "draw", start, end: w.end, outcome: w.outcome };
}

/** Why the drag in progress would be refused, if it would. */
const drag_refusal = (e: DragEffect): string | null => (e?.kind === "refused" ? e.reason : e && !e.outcome.ok ? e.outcome.reason : null);

export function drag(house: HousePlan, floor: number, s: ToolState, from: Pt, to: Pt, command: boolean): ToolResult {
  const base = { ...s, drag: null, note: null };
  const e = drag_effect(house, floor, { from, to, command });
  if (!e) return { state: base };
  if (e.kind === "refused" || !e.outcome.ok) return { state: { ...base, note: drag_refusal(e) } };
  return { state: { ...base, first: null, picked: null }, outcome: e.outcome, announce: e.kind === "draw" ? DRAWN : e.kind === "open" ? OPENED : CLOSED };
}

/** The keyboard line through the middle of a room, or why a room cannot take one. */
export function middle_line(room: HouseRoom): KeyLine | string {
  if (!has_walls(room)) return "Walls go inside rooms, not across the yard.";
  if (room.w >= 2) return { roomId: room.id, dir: "v", at: room.x + Math.floor(room.w / 2) };
  if (room.h >= 2) return { roomId: room.id, dir: "h", at: room.y + Math.floor(room.h / 2) };
  return "This room is too small for a wall.";
}

/** A key for the keyboard line: Return draws it, arrows across move it, arrows along turn it. */
export function line_key(house: HousePlan, s: ToolState, key: string, shift: boolean): ToolResult | null {
  const line = s.line;
  if (!line) return null;
  const room = house.rooms.find((r) => r.id === line.roomId);
  if (!room) return null;
  const base = { ...s, note: null };
  if (key === "Enter") {
    const r = draw_wall(house, room.id, line.dir, line.at);
    return r.ok ? { state: base, outcome: r, announce: DRAWN } : { state: { ...base, note: r.reason } };
  }
  const horizontal = key === "ArrowLeft" || key === "ArrowRight";
  const vertical = key === "ArrowUp" || key === "ArrowDown";
  if (!horizontal && !vertical) return null;
  const across = line.dir === "v" ? horizontal : vertical;
  if (across) {
    const step = (key === "ArrowLeft" || key === "ArrowUp" ? -1 : 1) * (shift ? 4 : 1);
    const lo = (line.dir === "v" ? room.x : room.y) + 1;
    const hi = (line.dir === "v" ? room.x + room.w : room.y + room.h) - 1;
    const at = Math.min(Math.max(line.at + step, lo), hi);
    if (at === line.at) return { state: { ...base, note: "The wall is as far as it can go in that room." } };
    return { state: { ...base, line: { ...line, at } } };
  }
  const dir = line.dir === "v" ? "h" : "v";
  const size = dir === "v" ? room.w : room.h;
  if (size < 2) return { state: { ...base, note: "This room is too small for a wall that way." } };
  return { state: { ...base, line: { roomId: room.id, dir, at: (dir === "v" ? room.x : room.y) + Math.floor(size / 2) } } };
}

export function hint(house: HousePlan, floor: number, s: ToolState): string {
  if (s.note) return s.note;
  const refusal = s.drag ? drag_refusal(drag_effect(house, floor, s.drag)) : null;
  if (refusal) return refusal;
  if (s.first) {
    const w = s.hover ? wall_from(house, floor, s.first, s.hover) : null;
    return w && !w.outcome.ok ? w.outcome.reason : "Click where the wall ends. Esc cancels this wall.";
  }
  if (s.picked) return piece_state(house, s.picked) === "all" ? `Click the gap, or press ${KEYS.return}, to close it. Esc turns this off.` : `Press Delete, or ${KEYS.command}-click, to open this part of the wall. Esc turns this off.`;
  const t = s.hover ? classify(house, floor, s.hover) : null;
  if (t?.kind === "piece") return t.open ? "Click to close this gap." : `Click to pick this part of the wall. ${KEYS.command}-click opens it.`;
  if (s.line) return `Move the wall with the arrow keys, or four tiles with Shift. The arrows the other way turn it. ${KEYS.return} draws it. Esc turns this off.`;
  return "Click a point on the grid to start a wall, then click where it ends. Click a wall to pick it. Esc turns this off.";
}

export function guides(house: HousePlan, floor: number, s: ToolState): WallGuide[] {
  const out: WallGuide[] = [];
  const bar = (p: Piece, gold: boolean, outline = false): WallGuide =>
    p.dir === "v" ? { kind: "bar", x0: p.x, y0: p.y, x1: p.x, y1: p.y + p.len, gold, outline } : { kind: "bar", x0: p.x, y0: p.y, x1: p.x + p.len, y1: p.y, gold, outline };
  if (s.line) {
    const room = house.rooms.find((r) => r.id === s.line!.roomId);
    if (room) out.push(bar(s.line.dir === "v" ? { floor, dir: "v", x: s.line.at, y: room.y, len: room.h } : { floor, dir: "h", x: room.x, y: s.line.at, len: room.w }, true, true));
  }
  // A wall from its start toward the pointer: gold when it can be drawn, outlined when not, with its length.
  const wall = (start: Pt, w: { outcome: Outcome; end: Pt } | null) => {
    out.push({ kind: "dot", x: start.x, y: start.y });
    if (!w) return;
    out.push({ kind: "bar", x0: start.x, y0: start.y, x1: w.end.x, y1: w.end.y, gold: w.outcome.ok, outline: !w.outcome.ok });
    out.push({ kind: "label", x: w.end.x, y: w.end.y, text: plural(Math.abs(w.end.x - start.x) + Math.abs(w.end.y - start.y), "tile") });
  };
  if (s.picked) out.push(bar(s.picked, true));
  if (s.drag) {
    // What the release would do: the wall it draws, or the part of a wall it opens or closes.
    const e = drag_effect(house, floor, s.drag);
    if (e?.kind === "draw") wall(e.start, e);
    else if (e && e.kind !== "refused") out.push(bar(e.piece, e.outcome.ok, !e.outcome.ok));
  } else if (s.first) wall(s.first, s.hover ? wall_from(house, floor, s.first, s.hover) : null);
  else if (s.hover) {
    const t = classify(house, floor, s.hover);
    if (t?.kind === "point") out.push({ kind: "ring", x: t.x, y: t.y });
    else if (t?.kind === "piece") out.push(bar(t.piece, false, t.open));
  }
  return out;
}

/** A picked piece is dropped once it no longer lies within a wall row. */
export function keep_picked(house: HousePlan, floor: number, s: ToolState): ToolState {
  if (!s.picked) return s;
  const p = s.picked;
  const inside = wall_rows(house, floor).some((r) => {
    const w = r.piece;
    if (w.dir !== p.dir) return false;
    return w.dir === "v" ? w.x === p.x && p.y >= w.y && p.y + p.len <= w.y + w.len : w.y === p.y && p.x >= w.x && p.x + p.len <= w.x + w.len;
  });
  return inside ? s : { ...s, picked: null };
}
