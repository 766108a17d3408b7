// Framing the house in a view and placing its labels: plain arithmetic,
// kept apart from the renderer so it can be checked on fixed inputs.

import type { HousePlan } from "../plan/kinds";

export type V3 = { x: number; y: number; z: number };

export interface SafeFrame {
  /** The fraction of the half-width and half-height the box may fill. */
  x: number;
  y: number;
  /** Where the box's centre sits, as a fraction of the half-height (negative is lower). */
  offset: number;
}

export const FRAMES = {
  live: { x: 0.82, y: 0.66, offset: -0.08 },
  square: { x: 0.72, y: 0.56, offset: 0 },
  wide: { x: 0.82, y: 0.78, offset: -0.02 },
} as const satisfies Record<string, SafeFrame>;

export const FOV = 32;

export const RAISE_FLOOR_MS = 600;
export const RAISE_GROW_MS = 900;
export const RAISE_TAIL_MS = 300;
/** How long the raising animation lasts: each floor starts 600 ms after the last and grows for 900 ms, then the roofs. */
export const raise_ms = (floors: number) => Math.max(1, floors) * RAISE_FLOOR_MS + RAISE_GROW_MS + RAISE_TAIL_MS;

export const reduce_motion = () => typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;
export const AZIMUTH = -38;
export const ELEVATION = 36;

const sub = (a: V3, b: V3): V3 => ({ x: a.x - b.x, y: a.y - b.y, z: a.z - b.z });
const add = (a: V3, b: V3, k = 1): V3 => ({ x: a.x + b.x * k, y: a.y + b.y * k, z: a.z + b.z * k });
const dot = (a: V3, b: V3) => a.x * b.x + a.y * b.y + a.z * b.z;
const cross = (a: V3, b: V3): V3 => ({ x: a.y * b.z - a.z * b.y, y: a.z * b.x - a.x * b.z, z: a.x * b.y - a.y * b.x });
const norm = (a: V3): V3 => {
  const l = Math.hypot(a.x, a.y, a.z) || 1;
  return { x: a.x / l, y: a.y / l, z: a.z / l };
};

/** The unit direction from the target to the camera: azimuth from the front direction (x, z on the ground), elevation above it. */
export function view_direction(front: { x: number; y: number }, azimuthDeg = AZIMUTH, elevationDeg = ELEVATION): V3 {
  const base = Math.atan2(front.x, front.y);
  const a = base + (azimuthDeg * Math.PI) / 180;
  const e = (elevationDeg * Math.PI) / 180;
  return { x: Math.sin(a) * Math.cos(e), y: Math.sin(e), z: Math.cos(a) * Math.cos(e) };
}

export interface Fit {
  target: V3;
  distance: number;
}

/** Where the box's corners land in the view, in normalised device units (-1..1). */
export function project_box(min: V3, max: V3, target: V3, dir: V3, distance: number, fovDeg: number, aspect: number) {
  const eye = add(target, dir, distance);
  const f = norm(sub(target, eye));
  const r = norm(cross(f, { x: 0, y: 1, z: 0 }));
  const u = cross(r, f);
  const t = Math.tan((fovDeg * Math.PI) / 360);
  let x0 = Infinity, x1 = -Infinity, y0 = Infinity, y1 = -Infinity;
  for (let i = 0; i < 8; i++) {
    const p = { x: i & 1 ? max.x : min.x, y: i & 2 ? max.y : min.y, z: i & 4 ? max.z : min.z };
    const v = sub(p, eye);
    const depth = Math.max(1e-3, dot(v, f));
    const nx = dot(v, r) / (depth * t * aspect);
    const ny = dot(v, u) / (depth * t);
    x0 = Math.min(x0, nx); x1 = Math.max(x1, nx); y0 = Math.min(y0, ny); y1 = Math.max(y1, ny);
  }
  return { x0, x1, y0, y1, right: r, up: u };
}

/** Moves the target and distance, 8 times over, so the box fills the safe frame. */
export function fit_box(min: V3, max: V3, dir: V3, fovDeg: number, aspect: number, frame: SafeFrame, start?: Fit): Fit {
  let target = start?.target ?? { x: (min.x + max.x) / 2, y: (min.y + max.y) / 2, z: (min.z + max.z) / 2 };
  let distance = start?.distance ?? Math.max(4, Math.hypot(max.x - min.x, max.y - min.y, max.z - min.z) * 1.5);
  const t = Math.tan((fovDeg * Math.PI) / 360);
  for (let step = 0; step < 8; step++) {
    const p = project_box(min, max, target, dir, distance, fovDeg, aspect);
    const cx = (p.x0 + p.x1) / 2;
    const cy = (p.y0 + p.y1) / 2;
    // Centre the box, then scale the distance so its larger share fits.
    target = add(add(target, p.right, cx * distance * t * aspect), p.up, (cy - frame.offset) * distance * t);
    const scale = Math.max((p.x1 - p.x0) / 2 / frame.x, (p.y1 - p.y0) / 2 / frame.y);
    if (Number.isFinite(scale) && scale > 0) distance *= scale;
  }
  return { target, distance };
}

/** The largest distance over 48 directions around the house, the target kept: a turning clip never crops the house. */
export function turning_distance(min: V3, max: V3, dirAt: (turn: number) => V3, fovDeg: number, aspect: number, frame: SafeFrame, target: V3, distance: number): number {
  let best = 0;
  for (let k = 0; k < 48; k++) {
    const dir = dirAt(k / 48);
    let d = distance;
    for (let step = 0; step < 8; step++) {
      const p = project_box(min, max, target, dir, d, fovDeg, aspect);
      const scale = Math.max(Math.max(Math.abs(p.x0), Math.abs(p.x1)) / frame.x, Math.max(Math.abs(p.y0 - frame.offset), Math.abs(p.y1 - frame.offset)) / frame.y);
      if (Number.isFinite(scale) && scale > 0) d *= scale;
    }
    best = Math.max(best, d);
  }
  return best;
}

// ---- labels ----

export interface LabelInput {
  id: string;
  kind: "room" | "staff";
  /** The anchor point on screen, in pixels. */
  x: number;
  y: number;
  w: number;
  h: number;
  walls: boolean;
  area: number;
}

export interface LabelPlace {
  id: string;
  /** The label's box on screen. */
  left: number;
  top: number;
  /** The step chosen (0, -1, +1, -2, +2), or null when hidden. */
  offset: number | null;
}

const OFFSETS = [0, -1, 1, -2, 2];

const clash = (a: { left: number; top: number; w: number; h: number }, b: { left: number; top: number; w: number; h: number }) =>
  a.left < b.left + b.w && b.left < a.left + a.w && a.top < b.top + b.h && b.top < a.top + a.h;

/**
 * Staff labels stay where they are; room labels (rooms with walls first,
 * then larger rooms) take the first free offset, trying the one they had
 * last time first, and are hidden when none is free.
 */
export function place_labels(labels: readonly LabelInput[], previous: ReadonlyMap<string, number> = new Map()): LabelPlace[] {
  const taken: { left: number; top: number; w: number; h: number }[] = [];
  const out = new Map<string, LabelPlace>();
  for (const l of labels.filter((l) => l.kind === "staff")) {
    const box = { left: l.x - l.w / 2, top: l.y - l.h, w: l.w, h: l.h };
    taken.push(box);
    out.set(l.id, { id: l.id, left: box.left, top: box.top, offset: 0 });
  }
  const rooms = labels.filter((l) => l.kind === "room").sort((a, b) => Number(b.walls) - Number(a.walls) || b.area - a.area);
  for (const l of rooms) {
    const last = previous.get(l.id);
    const order = last !== undefined && OFFSETS.includes(last) ? [last, ...OFFSETS.filter((o) => o !== last)] : OFFSETS;
    let placed: LabelPlace = { id: l.id, left: l.x - l.w / 2, top: l.y - l.h - 8, offset: null };
    for (const o of order) {
      const top = l.y - l.h / 2 - 8 - l.h / 2 + o * (l.h + 4);
      const box = { left: l.x - l.w / 2, top, w: l.w, h: l.h };
      if (taken.some((t) => clash(t, box))) continue;
      taken.push(box);
      placed = { id: l.id, left: box.left, top, offset: o };
      break;
    }
    out.set(l.id, placed);
  }
  return labels.map((l) => out.get(l.id)!);
}

/** The shift most rooms and features moved by between two plans, in scene units. */
export function plan_shift(prev: HousePlan, next: HousePlan): { x: number; z: number } {
  const tally = new Map<string, number>();
  const at = (p: HousePlan, x: number, y: number) => ({ x: x - p.grid.cols / 2, z: y - p.grid.rows / 2 });
  const items = (p: HousePlan) => new Map([...p.rooms.map((r) => [`r:${r.id}`, at(p, r.x, r.y)] as const), ...(p.features ?? []).map((f) => [`f:${f.id}`, at(p, f.x, f.y)] as const)]);
  const a = items(prev);
  for (const [id, b] of items(next)) {
    const o = a.get(id);
    if (!o) continue;
    const key = `${b.x - o.x}|${b.z - o.z}`;
    tally.set(key, (tally.get(key) ?? 0) + 1);
  }
  let best = "0|0";
  let most = 0;
  for (const [k, n] of tally) if (n > most) [best, most] = [k, n];
  const [x, z] = best.split("|").map(Number);
  return { x, z };
}
