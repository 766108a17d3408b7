// The rooms: each room's slab with its stairwells and railings, its outside
// walls with their doors and windows, the walls between rooms, the front
// steps and the furniture.

import * as THREE from "three";
import type { FrontDoor, HousePlan, HouseRoom, Side } from "../plan/kinds";
import { is_yard } from "../plan/kinds";
import { stair_size } from "../plan/model";
import { deck_doors, front_steps, has_walls, outside_openings, room_edges, side_span, SIDE_OUT, type InnerWall } from "../plan/derive";
import { shade } from "./textures";
import {
  block, COLOURS, floor_base, floorMaterial, insideWall, outsideWall, SLAB, slab_top, solid, sx, sz, tag, WALL_T, BoxBatch,
  type Ctx, type LabelAnchor,
} from "./base";

// ---- slabs, stairwells ----

/** The stairwells cut out of a floor: the stairs of the floor below. */
export function stair_holes(plan: HousePlan, floor: number): { x: number; y: number; w: number; h: number }[] {
  return (plan.stairs ?? []).filter((s) => s.floor === floor - 1).map((s) => ({ x: s.x, y: s.y, ...stair_size(s) }));
}

/** A room's slab, less the stairwells given, with what stands under and round it; `touching` holds the rooms its edges meet. */
export function slab(c: Ctx, r: HouseRoom, holes: readonly { x: number; y: number; w: number; h: number }[], touching: readonly HouseRoom[]): void {
  const { plan, mats } = c;
  const g = c.holder;
  const top = slab_top(plan, r);
  const bottom = r.floor === 0 ? (plan.style === "apartment" ? 0 : top - Math.min(top, r.kind === "garage" || !has_walls(r) ? top : SLAB)) : top - SLAB;
  const x0 = sx(c, r.x), z0 = sz(c, r.y);
  const material = floorMaterial(c, r);
  const pieces: THREE.Mesh[] = [];
  if (holes.length === 0) pieces.push(block(c, g, x0, x0 + r.w, bottom, top, z0, z0 + r.h, material));
  else {
    // The slab row by row of tiles, leaving the stairwell out.
    for (let ty = r.y; ty < r.y + r.h; ty++) {
      let run = -1;
      for (let tx = r.x; tx <= r.x + r.w; tx++) {
        const inHole = tx < r.x + r.w && holes.some((h) => tx >= h.x && tx < h.x + h.w && ty >= h.y && ty < h.y + h.h);
        const solid = tx < r.x + r.w && !inHole;
        if (solid && run < 0) run = tx;
        if (!solid && run >= 0) {
          pieces.push(block(c, g, sx(c, run), sx(c, tx), bottom, top, sz(c, ty), sz(c, ty + 1), material));
          run = -1;
        }
      }
    }
    const rail = mats.plain(shade(r.wallColor, -0.4));
    for (const h of holes) railing(c, g, sx(c, h.x), sz(c, h.y), h.w, h.h, top, rail, []);
  }
  // The block under a raised ground-floor room.
  if (r.floor === 0 && plan.style !== "apartment" && (has_walls(r) || r.kind === "deck") && r.kind !== "garage" && bottom > 0.01)
    solid(c, g, x0, x0 + r.w, 0, bottom, z0, z0 + r.h, r.kind === "deck" ? mats.plain(shade(COLOURS.timber, -0.35)) : mats.plain(COLOURS.masonry));
  if (r.kind === "pool") {
    const cope = mats.plain(COLOURS.masonry);
    solid(c, g, x0 - 0.2, x0 + r.w + 0.2, top, top + 0.06, z0 - 0.2, z0, cope);
    solid(c, g, x0 - 0.2, x0 + r.w + 0.2, top, top + 0.06, z0 + r.h, z0 + r.h + 0.2, cope);
    solid(c, g, x0 - 0.2, x0, top, top + 0.06, z0, z0 + r.h, cope);
    solid(c, g, x0 + r.w, x0 + r.w + 0.2, top, top + 0.06, z0, z0 + r.h, cope);
  }
  if (r.kind === "deck" || (r.kind === "patio" && r.floor > 0)) {
    const edges = room_edges(r, touching);
    const against = edges.flatMap((e) => e.stretches.filter((s) => s.other && has_walls(s.other)).map((s) => ({ side: e.side, ...s })));
    railing(c, g, x0, z0, r.w, r.h, top, mats.plain(shade(COLOURS.timber, -0.2)), against);
  }
  for (const p of pieces) tag(c, p, { kind: "room", id: r.id, floor: r.floor, tip: "" });
}

/** A room's label: its name over the middle of its slab. */
export function room_label(plan: HousePlan, r: HouseRoom): LabelAnchor {
  const x0 = r.x - plan.grid.cols / 2, z0 = r.y - plan.grid.rows / 2;
  return { kind: "room", id: r.id, text: r.name, floor: r.floor, at: new THREE.Vector3(x0 + r.w / 2, slab_top(plan, r) + 0.05, z0 + r.h / 2), walls: has_walls(r), area: r.w * r.h };
}

/** A railing 0.95 high round a rectangle, with posts every tile, leaving out the stretches given. */
export function railing(c: Ctx, parent: THREE.Object3D, x0: number, z0: number, w: number, h: number, y: number, material: THREE.Material, skip: { side: Side; start: number; end: number }[]): void {
  const sides: [Side, number, number, number, number][] = [
    ["n", x0, z0, x0 + w, z0], ["s", x0, z0 + h, x0 + w, z0 + h], ["w", x0, z0, x0, z0 + h], ["e", x0 + w, z0, x0 + w, z0 + h],
  ];
  for (const [side, ax, az, bx, bz] of sides) {
    if (skip.some((s) => s.side === side)) continue;
    const length = Math.hypot(bx - ax, bz - az);
    const along = side === "n" || side === "s";
    if (along) solid(c, parent, ax, bx, y + 0.9, y + 0.95, az - 0.03, az + 0.03, material);
    else solid(c, parent, ax - 0.03, ax + 0.03, y + 0.9, y + 0.95, az, bz, material);
    for (let k = 0; k <= Math.round(length); k++) {
      const px = along ? ax + k : ax;
      const pz = along ? az : az + k;
      solid(c, parent, px - 0.03, px + 0.03, y, y + 0.9, pz - 0.03, pz + 0.03, material);
    }
  }
}
// ---- walls ----

interface Gap {
  at: number;
  width: number;
  kind: "door" | "window" | "garage" | "doorway";
  front?: boolean;
}

function wallRun(c: Ctx, side: Side, line: number, start: number, end: number, y0: number, y1: number, outMat: THREE.Material, inMat: THREE.Material, gaps: Gap[], outside: boolean): void {
  const along = side === "n" || side === "s";
  const out = SIDE_OUT[side];
  // The run's boxes by material, joined with the floor's other walls facing the same way.
  const boxes = new BoxBatch();
  const t = WALL_T / 2;
  // Each piece is two halves, the outer face's and the inner face's, so every box has one material.
  const piece = (a: number, b: number, lo: number, hi: number) => {
    if (b - a < 0.01 || hi - lo < 0.01) return;
    const outward = along ? out.y : out.x;
    for (const [from, to, material] of [[0, t, outward > 0 ? outMat : inMat], [-t, 0, outward > 0 ? inMat : outMat]] as const) {
      if (along) boxes.add(sx(c, a), sx(c, b), lo, hi, sz(c, line) + from, sz(c, line) + to, material, 2.8);
      else boxes.add(sx(c, line) + from, sx(c, line) + to, lo, hi, sz(c, a), sz(c, b), material, 2.8);
    }
  };
  const panel = (a: number, b: number, lo: number, hi: number, material: THREE.Material) => {
    const d = 0.02;
    if (along) boxes.add(sx(c, a), sx(c, b), lo, hi, sz(c, line) - d, sz(c, line) + d, material);
    else boxes.add(sx(c, line) - d, sx(c, line) + d, lo, hi, sz(c, a), sz(c, b), material);
  };
  const sorted = gaps.filter((q) => q.at - q.width / 2 >= start - 1e-6 && q.at + q.width / 2 <= end + 1e-6).sort((p, q) => p.at - q.at);
  let at = start;
  for (const q of sorted) {
    const a = q.at - q.width / 2;
    const b = q.at + q.width / 2;
    if (a < at - 1e-6) continue;
    piece(at, a, y0, y1);
    if (q.kind === "window") {
      const garage = q.at < 0;
      const sill = garage ? 1.9 : 0.9;
      const height = garage ? 0.7 : 1.2;
      piece(a, b, y0, y0 + sill);
      piece(a, b, y0 + sill + height, y1);
      panel(a, b, y0 + sill, y0 + sill + height, c.mats.textured("window", "#8fc7ea"));
      if (outside) {
        const trim = c.mats.plain("#f2f0ec");
        const off = 0.1;
        const mid = (a + b) / 2;
        for (const yy of [y0 + sill - 0.06, y0 + sill + height]) {
          if (along) boxes.add(sx(c, mid - 0.58), sx(c, mid + 0.58), yy, yy + 0.06, sz(c, line) + out.y * off - 0.04, sz(c, line) + out.y * off + 0.04, trim);
          else boxes.add(sx(c, line) + out.x * off - 0.04, sx(c, line) + out.x * off + 0.04, yy, yy + 0.06, sz(c, mid - 0.58), sz(c, mid + 0.58), trim);
        }
      }
    } else {
      const top = q.kind === "garage" ? 2.3 : 2.25;
      piece(a, b, y0 + top, y1);
      if (q.kind === "door") panel(a, b, y0, y0 + top, c.mats.textured("door", shade(c.plan.palette.accent, -0.1)));
      if (q.kind === "garage") panel(a, b, y0, y0 + top, c.mats.textured(q.width >= 4 ? "garage8" : "garage4", "#e8e6df"));
      if (q.front) {
        const trim = c.mats.plain("#f2f0ec");
        const o = 0.1;
        if (along) {
          boxes.add(sx(c, a) - 0.1, sx(c, b) + 0.1, y0 + top, y0 + top + 0.12, sz(c, line) + out.y * o - 0.04, sz(c, line) + out.y * o + 0.04, trim);
        } else boxes.add(sx(c, line) + out.x * o - 0.04, sx(c, line) + out.x * o + 0.04, y0 + top, y0 + top + 0.12, sz(c, a) - 0.1, sz(c, b) + 0.1, trim);
      }
    }
    at = b;
  }
  piece(at, end, y0, y1);
  // The cap along the top.
  const cap = c.mats.plain(shade(c.plan.palette.wall, -0.15));
  if (along) boxes.add(sx(c, start), sx(c, end), y1, y1 + 0.06, sz(c, line) - t - 0.01, sz(c, line) + t + 0.01, cap);
  else boxes.add(sx(c, line) - t - 0.01, sx(c, line) + t + 0.01, y1, y1 + 0.06, sz(c, start), sz(c, end), cap);
  const kind = outside ? side : "inner";
  let walls = c.walls.get(kind);
  if (!walls) {
    walls = new BoxBatch();
    c.walls.set(kind, walls);
  }
  for (const [material, list] of boxes.buckets) walls.take(material, list);
}

/** The doors a room's outside walls open for, worked out once per build from the whole plan. */
export interface Doors {
  /** The windows and doors of the outside walls, by room. */
  openings: Map<string, ReturnType<typeof outside_openings>>;
  /** The doors out to decks, by room. */
  decks: Map<string, ReturnType<typeof deck_doors>>;
}

/** The doors and windows of one room's outside walls. */
export function room_doors(c: Pick<Ctx, "front" | "garages">, doors: Doors, r: HouseRoom) {
  return {
    own: doors.openings.get(r.id) ?? [],
    front: c.front && c.front.roomId === r.id ? c.front : null,
    garages: c.garages.filter((gd) => gd.garageId === r.id),
    decks: doors.decks.get(r.id) ?? [],
  };
}

/** A walled room's outside walls: its edges' stretches that face no room, or a yard, with their doors and windows. */
export function outside_walls(c: Ctx, r: HouseRoom, touching: readonly HouseRoom[], doors: ReturnType<typeof room_doors>): void {
  const { plan } = c;
  const y0 = slab_top(plan, r);
  const y1 = floor_base(plan, r.floor + 1);
  const outMat = outsideWall(c);
  const inMat = insideWall(c, r);
  const front = doors.front;
  for (const e of room_edges(r, touching)) {
    const gaps: Gap[] = [];
    for (const o of doors.own) if (o.side === e.side) gaps.push({ at: o.at, width: 1, kind: o.kind });
    if (front && front.side === e.side) gaps.push({ at: e.start + front.at, width: front.width ?? 1, kind: "door", front: true });
    for (const gd of doors.garages) if (gd.door && gd.door.side === e.side) gaps.push({ at: gd.door.at, width: gd.door.width, kind: "garage" });
    for (const d of doors.decks) if (d.side === e.side) gaps.push({ at: e.start + d.at, width: 1, kind: "door" });
    // Outside stretches, merged.
    let spanStart: number | null = null;
    let spanEnd = 0;
    const flush = () => {
      if (spanStart !== null) wallRun(c, e.side, e.line, spanStart, spanEnd, y0, y1, outMat, inMat, gaps, true);
      spanStart = null;
    };
    for (const s of e.stretches) {
      const outside = s.other === null || is_yard(s.other.kind);
      if (outside) {
        if (spanStart === null) spanStart = s.start;
        spanEnd = s.end;
      } else flush();
    }
    flush();
  }
}

/** A wall between two rooms, split where it is open. */
export function inner_wall(c: Ctx, w: InnerWall, a: HouseRoom, b: HouseRoom): void {
  const { plan } = c;
  const y0 = Math.max(slab_top(plan, a), slab_top(plan, b));
  const y1 = floor_base(plan, w.floor + 1);
  const gaps: Gap[] = w.doors.map((at) => ({ at, width: 1, kind: "doorway" as const }));
  let at = w.start;
  for (const o of [...w.open, { start: w.end, end: w.end }]) {
    if (o.start > at) wallRun(c, w.side, w.line, at, o.start, y0, y1, insideWall(c, b), insideWall(c, a), gaps, false);
    at = Math.max(at, o.end);
  }
}

// ---- steps ----

/** The front door's steps down to the ground. */
/** Where the front steps go: the door, its room, the steps' rectangle and the yard they stand on (null for no steps). */
export function steps_place(plan: HousePlan, door: FrontDoor | null) {
  const rect = door ? front_steps(plan, door) : null;
  if (!door || !rect) return null;
  const room = plan.rooms.find((r) => r.id === door.roomId);
  if (!room) return null;
  const under = plan.rooms.find((r) => r.floor === room.floor && is_yard(r.kind) && rect.x >= r.x && rect.x < r.x + r.w && rect.y >= r.y && rect.y < r.y + r.h);
  return { door, room, rect, under };
}

export function outside_steps(c: Ctx, { door, room, rect, under }: NonNullable<ReturnType<typeof steps_place>>): void {
  const { plan, mats } = c;
  const top = slab_top(plan, room);
  const ground = room.floor === 0 ? (under ? slab_top(plan, under) : 0) : floor_base(plan, room.floor);
  const drop = top - ground;
  if (drop < 0.06) return;
  const count = Math.max(1, Math.round(drop / 0.17));
  const tread = Math.min(0.45, (1 - 0.09) / count);
  const g = c.holder;
  const steps = new THREE.Group();
  g.add(steps);
  const out = SIDE_OUT[door.side];
  const line = side_span(room, door.side).line;
  const material = mats.plain(COLOURS.concrete);
  for (let k = 0; k < count; k++) {
    const hi = top - (drop * k) / count;
    const d0 = k * tread;
    const d1 = (k + 1) * tread;
    if (out.y !== 0) {
      const z = out.y > 0 ? [sz(c, line) + d0, sz(c, line) + d1] : [sz(c, line) - d1, sz(c, line) - d0];
      block(c, steps, sx(c, rect.x), sx(c, rect.x + rect.w), ground, hi, z[0], z[1], material);
    } else {
      const x = out.x > 0 ? [sx(c, line) + d0, sx(c, line) + d1] : [sx(c, line) - d1, sx(c, line) - d0];
      block(c, steps, x[0], x[1], ground, hi, sz(c, rect.y), sz(c, rect.y + rect.h), material);
    }
  }
  for (const m of steps.children) tag(c, m, { kind: "steps", id: "front-steps", floor: room.floor, tip: "Front steps" });
}
// ---- furniture ----

/** A walled room's furniture, by its kind and size. */
export function furniture(c: Ctx, r: HouseRoom): void {
  const { plan, mats } = c;
  const wood = mats.plain(shade(plan.palette.floor, -0.25));
  const fabric = mats.plain(plan.palette.accent);
  const white = mats.plain("#e8e6df");
  const dark = mats.plain("#2f333d");
  const metal = mats.plain("#b9bcc2");
  const screen = mats.plain("#1c2230");
  const linen = mats.plain("#f1ede4");
  {
    const g = c.holder;
    const y = slab_top(plan, r);
    const m = 0.12;
    const x0 = sx(c, r.x) + m, z0 = sz(c, r.y) + m;
    const W = r.w - 2 * m, D = r.h - 2 * m;
    const put = (x: number, z: number, w: number, d: number, h: number, mat: THREE.Material, lift = 0) => solid(c, g, x0 + x, x0 + x + w, y + lift, y + lift + h, z0 + z, z0 + z + d, mat);
    switch (r.kind) {
      case "bedroom": {
        const dbl = W >= 1.6 && D >= 2;
        const [bw, bd] = dbl ? [1.6, 2] : [1.1, 1.8];
        if (W < bw || D < bd) break;
        put(0, 0, bw, 0.1, 0.9, wood);
        put(0, 0.1, bw, bd - 0.1, 0.45, wood);
        put(0.02, 0.12, bw - 0.04, bd - 0.14, 0.12, linen, 0.45);
        put(0.1, 0.15, bw - 0.2, 0.35, 0.1, white, 0.57);
        put(0.02, 0.6, bw - 0.04, bd - 0.62, 0.06, fabric, 0.56);
        if (W >= bw + 1.2) {
          put(bw + 0.1, 0, 0.45, 0.4, 0.5, wood);
          put(bw + 0.25, 0.12, 0.15, 0.15, 0.3, white, 0.5);
        }
        break;
      }
      case "living":
        if (W < 2 || D < 1.6) break;
        put(0, D - 0.85, 2, 0.85, 0.4, fabric);
        put(0, D - 0.3, 2, 0.3, 0.75, fabric);
        put(-0, D - 0.85, 0.2, 0.85, 0.6, fabric);
        put(1.8, D - 0.85, 0.2, 0.85, 0.6, fabric);
        put(0.1, D - 2.2 > 0 ? D - 2.2 : 0, 1.8, Math.min(1.2, D - 0.9), 0.01, mats.plain(shade(plan.palette.accent, 0.4)));
        if (D >= 2.6) put(0.5, D - 1.8, 1, 0.6, 0.4, wood);
        if (D >= 3.2) {
          put(0.3, 0, 1.4, 0.4, 0.5, wood);
          put(0.4, 0.15, 1.2, 0.06, 0.7, screen, 0.5);
        }
        break;
      case "dining": {
        if (W < 1.6 || D < 1.8) break;
        const tw = Math.min(W - 0.8, 2.4), td = 0.9;
        const tx = (W - tw) / 2, tz = (D - td) / 2;
        put(tx, tz, tw, td, 0.75, wood);
        const n = Math.max(1, Math.floor(tw / 0.8));
        for (let i = 0; i < n; i++) {
          const cx = tx + (tw / n) * (i + 0.5) - 0.2;
          put(cx, tz - 0.5, 0.4, 0.4, 0.45, wood);
          put(cx, tz + td + 0.1, 0.4, 0.4, 0.45, wood);
        }
        break;
      }
      case "kitchen":
        if (W < 1.8 || D < 1.2) break;
        put(0, 0, W, 0.6, 0.9, white);
        put(0.2, 0.05, 0.5, 0.45, 0.02, dark, 0.9);
        put(W - 0.9, 0.05, 0.5, 0.4, 0.02, metal, 0.9);
        if (W >= 3) put(W - 0.75, D - 0.75, 0.7, 0.7, 1.8, metal);
        break;
      case "bathroom":
        if (W < 1 || D < 1) break;
        put(0.2, 0, 0.4, 0.6, 0.42, white);
        if (W >= 1.9 && D >= 2.2) put(W - 0.8, 0, 0.8, 1.7, 0.55, white);
        if (W >= 1.6) put(0.9, 0, 0.6, 0.5, 0.85, wood);
        break;
      case "office":
        if (W < 1.4 || D < 1.4) break;
        put(0, 0, 1.4, 0.7, 0.75, wood);
        put(0.45, 0.1, 0.5, 0.04, 0.35, screen, 0.75);
        put(0.4, 0.35, 0.6, 0.18, 0.02, dark, 0.75);
        put(0.5, 0.9, 0.45, 0.45, 0.45, dark);
        break;
      case "laundry":
        put(0, 0, 0.65, 0.65, 0.85, white);
        if (W >= 1.5) put(0.75, 0, 0.65, 0.65, 0.85, white);
        break;
      case "garage":
        if (D < 1) break;
        put(0, 0, Math.min(W, 2), 0.45, 1.8, metal);
        put(0.1, 0.05, 0.4, 0.35, 0.3, mats.plain("#b08d5e"), 0.4);
        break;
      case "hall":
        if (W >= 1 && D >= 0.6) put(0, 0, 0.9, 0.35, 0.8, wood);
        break;
      default:
        break;
    }
  }
}
