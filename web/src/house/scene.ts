// The house as a small 3D model: slabs, walls with their doors and windows,
// roofs, stairs, the yard and its landscaping, vehicles, furniture, devices
// and staff figures. One scene unit is one tile; up is y.

import * as THREE from "three";
import type { HouseFeature, HousePlan, HouseRoom, HouseStair, HouseVehicle, Side } from "./kinds";
import { is_yard } from "./kinds";
import { stair_size } from "./model";
import {
  deck_doors, default_landscaping, derived_front_door, front_direction, front_steps, garage_doors, has_walls,
  inner_walls, outside_openings, room_edges, side_span, SIDE_OUT, type Vec,
} from "./derive";
import { style_finish } from "./styles";
import { device_spot } from "./spots";
import { Materials, fade, luminance, mix, repeated, shade } from "./textures";

export const SLAB = 0.22;
export const WALL = 2.8;
export const STOREY = 3.02;
export const WALL_T = 0.18;
export const GOLD = "#d4af37";
const COLOURS = {
  brick: "#9d6b55", masonry: "#9a9791", timber: "#8a6a48", ground: "#e4d8be", flatRoof: "#3b3e44", tiles: "#b9b7b0",
  walkway: "#d6c3a1", glass: "#9fb6c6", concrete: "#a8a5a0", bark: "#6b5442", foliage: "#4f7a3a",
};

export type Look = "live" | "share";

export interface Pickable {
  kind: "room" | "device" | "staff" | "stair" | "vehicle" | "feature" | "steps";
  id: string;
  floor: number;
  /** The tip shown on hover (empty for rooms). */
  tip: string;
}

export interface LabelAnchor {
  kind: "room" | "staff";
  id: string;
  text: string;
  floor: number;
  at: THREE.Vector3;
  walls: boolean;
  area: number;
  colour?: string;
}

/** A view's scene and what the stage needs of it. */
export interface SceneView {
  scene: THREE.Scene;
  root: THREE.Group;
  /** One group per floor (index = floor), for cutaways and the raising animation. */
  floors: THREE.Group[];
  roofs: THREE.Group;
  context: THREE.Group;
  outsideWalls: { mesh: THREE.Object3D; out: Vec; floor: number }[];
  /** The walls between rooms, for the wall tool to lower. */
  innerWalls: { mesh: THREE.Object3D; floor: number }[];
  pickables: THREE.Object3D[];
  labels: LabelAnchor[];
  totalHeight: number;
  front: Vec;
  materials: Materials | null;
  lights: THREE.Group;
  /** Where the geometry's arrays are cut from. */
  arena: Arena;
  shapes: Shapes;
}

export function new_view(): SceneView {
  const scene = new THREE.Scene();
  const root = new THREE.Group();
  const roofs = new THREE.Group();
  const context = new THREE.Group();
  const lights = new THREE.Group();
  scene.add(root, lights);
  return { scene, root, floors: [], roofs, context, outsideWalls: [], innerWalls: [], pickables: [], labels: [], totalHeight: 1, front: { x: 0, y: 1 }, materials: null, lights, arena: new Arena(), shapes: new Shapes() };
}

export const plinth = (plan: HousePlan) => (plan.style === "apartment" ? 0 : 0.45);
export const floor_base = (plan: HousePlan, floor: number) => plinth(plan) + STOREY * floor;

/** The top of a room's slab. */
export function slab_top(plan: HousePlan, room: Pick<HouseRoom, "kind" | "floor">): number {
  if (room.floor === 0 && plan.style !== "apartment") {
    if (room.kind === "pool") return 0.08;
    if (room.kind === "walkway") return 0.17;
    if (room.kind === "garage") return 0.2;
    if (is_yard(room.kind) && room.kind !== "deck") return 0.14;
  }
  return floor_base(plan, room.floor) + SLAB;
}

/** The staff name's hue: its code units folded mod 360. */
export function name_hue(name: string): number {
  let h = 0;
  for (let i = 0; i < name.length; i++) h = (31 * h + name.charCodeAt(i)) % 360;
  return h;
}

export { device_spot };

export const VEHICLE_SHAPES = {
  car: [2, 5, 0.28, 0.6, 0.6, 2.4, -0.2, 0, 0.4, 0.36],
  crossover: [2, 5.2, 0.32, 0.7, 0.68, 2.8, -0.2, 0, 0.42, 0.38],
  suv: [2.1, 5.6, 0.36, 0.78, 0.8, 3.4, -0.35, 0, 0.46, 0.42],
  truck: [2.1, 6.2, 0.42, 0.8, 0.85, 1.9, 0.9, 2.6, 0.48, 0.44],
} as const;

/** How many vehicles a parking room draws side by side, their spacing and the shift along their facing. */
export function parking_slots(across: number, depth: number, count: number, length: number): { drawn: number; spacing: number; shift: number } {
  const fit = Math.max(1, Math.floor(across / 2.2));
  const drawn = Math.min(count, fit);
  return { drawn, spacing: drawn ? Math.min(2.6, across / drawn) : 0, shift: Math.max(0, length / 2 - depth / 2 + 0.2) };
}

// ---------------------------------------------------------------------------

interface Ctx {
  plan: HousePlan;
  view: SceneView;
  mats: Materials;
  cols: number;
  rows: number;
  finish: ReturnType<typeof style_finish>;
  /** What the house rules work out, once per build. */
  front: ReturnType<typeof derived_front_door>;
  garages: ReturnType<typeof garage_doors>;
  facing: Vec;
  /** The plain boxes of each group that is joined when the build is done. */
  statics: Map<THREE.Object3D, BoxBatch>;
}

const sx = (c: Ctx, x: number) => x - c.cols / 2;
const sz = (c: Ctx, y: number) => y - c.rows / 2;

/** Where a geometry's arrays come from. */
interface Allocator {
  floats(n: number): Float32Array;
  /** Room for n corner indices below `corners`. */
  indices(n: number, corners: number): Uint16Array | Uint32Array;
}

/** Arrays of their own, for geometry that outlives a build. */
const OWN: Allocator = {
  floats: (n) => new Float32Array(n),
  indices: (n, corners) => (corners > 65536 ? new Uint32Array(n) : new Uint16Array(n)),
};

const ARENA_BLOCK = 1 << 20;

/**
 * Where a view's geometry arrays are cut from: a few large blocks, which the
 * view's next build writes over once it has disposed of the old geometry.
 * Filling memory the page has only just been given costs many times more
 * than writing over memory it already holds, and a large house spent most
 * of its build on that.
 */
export class Arena implements Allocator {
  private spare: ArrayBuffer[] = [];
  private blocks: ArrayBuffer[] = [];
  private at = 0;

  /** A new build: the last build's blocks are written over (those it leaves unused are let go). */
  reset(): void {
    this.spare = this.blocks;
    this.blocks = [];
    this.at = 0;
  }

  floats(n: number): Float32Array {
    const [block, offset] = this.take(n * 4);
    return new Float32Array(block, offset, n);
  }

  indices(n: number, corners: number): Uint16Array | Uint32Array {
    if (corners > 65536) {
      const [block, offset] = this.take(n * 4);
      return new Uint32Array(block, offset, n);
    }
    const [block, offset] = this.take(n * 2);
    return new Uint16Array(block, offset, n);
  }

  private take(bytes: number): [ArrayBuffer, number] {
    this.at = (this.at + 3) & ~3;
    let block = this.blocks[this.blocks.length - 1];
    if (!block || this.at + bytes > block.byteLength) {
      const i = this.spare.findIndex((b) => b.byteLength >= bytes);
      block = i >= 0 ? this.spare.splice(i, 1)[0] : new ArrayBuffer(Math.max(ARENA_BLOCK, bytes));
      this.blocks.push(block);
      this.at = 0;
    }
    const offset = this.at;
    this.at += bytes;
    return [block, offset];
  }
}

/**
 * A view's geometries of fixed shapes (boxes of a size, shrub blobs, wheels,
 * the figures' parts), each made once and shared by every mesh of that
 * shape, and kept from build to build; a build disposes of those it no
 * longer uses.
 */
export class Shapes {
  private kept = new Map<string, THREE.BufferGeometry>();
  private used = new Map<string, THREE.BufferGeometry>();

  get(key: string, make: () => THREE.BufferGeometry): THREE.BufferGeometry {
    let g = this.used.get(key);
    if (!g) {
      g = this.kept.get(key) ?? make();
      g.userData.shared = true;
      this.used.set(key, g);
    }
    return g;
  }

  /** The end of a build: the shapes it did not use are disposed of. */
  settle(): void {
    for (const [key, g] of this.kept) if (!this.used.has(key)) g.dispose();
    this.kept = this.used;
    this.used = new Map();
  }

  dispose(): void {
    for (const g of new Set([...this.kept.values(), ...this.used.values()])) g.dispose();
    this.kept.clear();
    this.used.clear();
  }
}

/** A geometry of a fixed shape, shared by the view's meshes of that shape. */
const shape = (c: Ctx, key: string, make: () => THREE.BufferGeometry) => c.view.shapes.get(key, make);

/** The unit box every box is scaled from: its corners at ±0.5, its texture corners at 0 and 1. */
let unitBox: { position: Float32Array; normal: Float32Array; uv: Float32Array; index: Uint16Array } | null = null;

function unit_box() {
  if (!unitBox) {
    const g = new THREE.BoxGeometry(1, 1, 1);
    unitBox = {
      position: Float32Array.from(g.attributes.position.array),
      normal: Float32Array.from(g.attributes.normal.array),
      uv: Float32Array.from(g.attributes.uv.array),
      index: Uint16Array.from(g.index!.array),
    };
    g.dispose();
  }
  return unitBox;
}

/**
 * A box about its centre whose faces repeat their texture once per tile
 * (vScale tiles per repeat up the face), with the face groups of a box
 * geometry.
 */
function box(w: number, h: number, d: number, vScale = 1): THREE.BufferGeometry {
  const out = joined_arrays(OWN, 24, 36, true);
  write_box([-w / 2, w / 2, -h / 2, h / 2, -d / 2, d / 2, vScale], 0, out, 0, 0);
  const g = joined_geometry(out);
  for (let f = 0; f < 6; f++) g.addGroup(f * 6, 6, f);
  return g;
}

const box_shape = (c: Ctx, w: number, h: number, d: number, vScale = 1) => shape(c, `box|${w}|${h}|${d}|${vScale}`, () => box(w, h, d, vScale));

const icosahedron = (c: Ctx, radius: number, detail: number) => shape(c, `icosahedron|${radius}|${detail}`, () => new THREE.IcosahedronGeometry(radius, detail));
const cylinder = (c: Ctx, top: number, bottom: number, height: number, segments: number) =>
  shape(c, `cylinder|${top}|${bottom}|${height}|${segments}`, () => new THREE.CylinderGeometry(top, bottom, height, segments));
/** A sphere, or its top part down to thetaLength from the pole. */
const sphere = (c: Ctx, radius: number, across: number, up: number, thetaLength = Math.PI) =>
  shape(c, `sphere|${radius}|${across}|${up}|${thetaLength}`, () => new THREE.SphereGeometry(radius, across, up, 0, Math.PI * 2, 0, thetaLength));

function mesh(geometry: THREE.BufferGeometry, material: THREE.Material | THREE.Material[], shadows = true): THREE.Mesh {
  const m = new THREE.Mesh(geometry, material);
  m.castShadow = shadows;
  m.receiveShadow = true;
  return m;
}

/** A box given by its ranges in scene units. */
function block(c: Ctx, parent: THREE.Object3D, x0: number, x1: number, y0: number, y1: number, z0: number, z1: number, material: THREE.Material | THREE.Material[], vScale = 1): THREE.Mesh {
  const m = mesh(box_shape(c, Math.max(0.001, x1 - x0), Math.max(0.001, y1 - y0), Math.max(0.001, z1 - z0), vScale), material);
  m.position.set((x0 + x1) / 2, (y0 + y1) / 2, (z0 + z1) / 2);
  parent.add(m);
  return m;
}

/**
 * A plain box nothing picks, hides or moves on its own: written straight
 * into its group's joined mesh for its material when the build is done. (A
 * see-through box stays a mesh of its own, to be drawn in its order.)
 */
function solid(c: Ctx, parent: THREE.Object3D, x0: number, x1: number, y0: number, y1: number, z0: number, z1: number, material: THREE.Material): void {
  if (material.transparent) {
    block(c, parent, x0, x1, y0, y1, z0, z1, material);
    return;
  }
  let batch = c.statics.get(parent);
  if (!batch) {
    batch = new BoxBatch();
    c.statics.set(parent, batch);
  }
  batch.add(x0, x1, y0, y1, z0, z1, material);
}

/**
 * Writes box o of a list of boxes (x0, x1, y0, y1, z0, z1, vScale each) as
 * the 24 corners and 36 corner indices of the unit box scaled, from corner
 * `at` and index `from` on: the box geometry made at that size, without
 * making it.
 */
function write_box(list: readonly number[], o: number, out: Joined, at: number, from: number): void {
  const unit = unit_box();
  const x0 = list[o], x1 = list[o + 1], y0 = list[o + 2], y1 = list[o + 3], z0 = list[o + 4], z1 = list[o + 5], vScale = list[o + 6];
  const w = Math.max(0.001, x1 - x0), h = Math.max(0.001, y1 - y0), d = Math.max(0.001, z1 - z0);
  const cx = (x0 + x1) / 2, cy = (y0 + y1) / 2, cz = (z0 + z1) / 2;
  const { position, normal, uv, index } = out;
  for (let i = 0; i < 24; i++) {
    const v = at + i;
    position[v * 3] = Math.fround(unit.position[i * 3] * w) + cx;
    position[v * 3 + 1] = Math.fround(unit.position[i * 3 + 1] * h) + cy;
    position[v * 3 + 2] = Math.fround(unit.position[i * 3 + 2] * d) + cz;
    normal![v * 3] = unit.normal[i * 3];
    normal![v * 3 + 1] = unit.normal[i * 3 + 1];
    normal![v * 3 + 2] = unit.normal[i * 3 + 2];
    // Faces in the box geometry's order (+x, -x, +y, -y, +z, -z); the side faces repeat vScale tiles up.
    const f = i >> 2;
    uv[v * 2] = unit.uv[i * 2] * (f < 2 ? d : w);
    uv[v * 2 + 1] = unit.uv[i * 2 + 1] * (f === 2 || f === 3 ? d : h / vScale);
  }
  for (let k = 0; k < 36; k++) index[from + k] = unit.index[k] + at;
}

/** The arrays of one joined geometry. */
interface Joined {
  position: Float32Array;
  normal: Float32Array | null;
  uv: Float32Array;
  index: Uint16Array | Uint32Array;
}

function joined_arrays(arena: Allocator, corners: number, indices: number, normals: boolean): Joined {
  return {
    position: arena.floats(corners * 3),
    normal: normals ? arena.floats(corners * 3) : null,
    uv: arena.floats(corners * 2),
    index: arena.indices(indices, corners),
  };
}

function joined_geometry(out: Joined): THREE.BufferGeometry {
  const geometry = new THREE.BufferGeometry();
  geometry.setIndex(new THREE.BufferAttribute(out.index, 1));
  geometry.setAttribute("position", new THREE.BufferAttribute(out.position, 3));
  if (out.normal) geometry.setAttribute("normal", new THREE.BufferAttribute(out.normal, 3));
  geometry.setAttribute("uv", new THREE.BufferAttribute(out.uv, 2));
  return geometry;
}

/** Boxes gathered by material, each material's a list of (x0, x1, y0, y1, z0, z1, vScale). */
class BoxBatch {
  readonly buckets = new Map<THREE.Material, number[]>();
  private count = 0;

  add(x0: number, x1: number, y0: number, y1: number, z0: number, z1: number, material: THREE.Material, vScale = 1): void {
    let list = this.buckets.get(material);
    if (!list) {
      list = [];
      this.buckets.set(material, list);
    }
    list.push(x0, x1, y0, y1, z0, z1, vScale);
    this.count++;
  }

  /** One mesh of every box added, a group of its triangles per material (none when nothing was added). */
  mesh(arena: Arena): THREE.Mesh | null {
    if (!this.count) return null;
    const out = joined_arrays(arena, this.count * 24, this.count * 36, true);
    const geometry = joined_geometry(out);
    const materials: THREE.Material[] = [];
    let b = 0;
    for (const [material, list] of this.buckets) {
      geometry.addGroup(b * 36, (list.length / 7) * 36, materials.length);
      materials.push(material);
      for (let o = 0; o < list.length; o += 7, b++) write_box(list, o, out, b * 24, b * 36);
    }
    return mesh(geometry, materials);
  }
}

function tag(obj: THREE.Object3D, pick: Pickable, view: SceneView): void {
  obj.userData.pick = pick;
  view.pickables.push(obj);
}

function floorGroup(c: Ctx, floor: number): THREE.Group {
  const list = c.view.floors;
  while (list.length <= floor) {
    const g = new THREE.Group();
    g.userData.floor = list.length;
    g.userData.base = c.plan.style === "apartment" ? STOREY * list.length : floor_base(c.plan, list.length);
    list.push(g);
    c.view.root.add(g);
  }
  return list[floor];
}

function floorMaterial(c: Ctx, r: HouseRoom): THREE.MeshStandardMaterial {
  const p = c.plan.palette;
  switch (r.kind) {
    case "lawn":
    case "outdoor":
      return c.mats.textured("grass", "#5e8f3c");
    case "garden":
      return c.mats.textured("garden", "#5a4330");
    case "pool":
      return c.mats.textured("water", "#4aa3df");
    case "driveway":
      return c.mats.textured("asphalt", "#55585d");
    case "walkway":
      return c.mats.textured("tiles", r.floorColor || "#cbc7bd");
    case "patio":
      return c.mats.textured("tiles", r.floorColor || COLOURS.tiles);
    case "deck":
      return c.mats.textured("planks", r.floorColor || shade(p.floor, -0.22));
    case "kitchen":
    case "bathroom":
    case "laundry":
      return c.mats.textured("tiles", r.floorColor);
    case "garage":
      return c.mats.textured("plaster", shade(r.floorColor, -0.1));
    default:
      return c.mats.textured("planks", r.floorColor);
  }
}

function insideWall(c: Ctx, r: HouseRoom): THREE.MeshStandardMaterial {
  const plaster = r.kind === "kitchen" || r.kind === "bathroom" || r.kind === "laundry" || r.kind === "garage";
  return plaster ? c.mats.textured("plaster", r.wallColor) : c.mats.textured("wallpaper", r.wallColor, c.plan.palette.accent);
}

function outsideWall(c: Ctx): THREE.MeshStandardMaterial {
  const p = c.plan.palette;
  if (c.finish === "brick") return c.mats.textured("brick", COLOURS.brick);
  return c.mats.textured(c.finish === "stucco" ? "stucco" : "siding", p.wall);
}

// ---- slabs, stairwells ----

function stairHoles(c: Ctx, floor: number): { x: number; y: number; w: number; h: number }[] {
  return (c.plan.stairs ?? []).filter((s) => s.floor === floor - 1).map((s) => ({ x: s.x, y: s.y, ...stair_size(s) }));
}

function slabs(c: Ctx): void {
  const { plan, view, mats } = c;
  for (const r of plan.rooms) {
    const g = floorGroup(c, r.floor);
    const top = slab_top(plan, r);
    const bottom = r.floor === 0 ? (plan.style === "apartment" ? 0 : top - Math.min(top, r.kind === "garage" || !has_walls(r) ? top : SLAB)) : top - SLAB;
    const x0 = sx(c, r.x), z0 = sz(c, r.y);
    const holes = stairHoles(c, r.floor).filter((h) => h.x < r.x + r.w && h.x + h.w > r.x && h.y < r.y + r.h && h.y + h.h > r.y);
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
      const edges = room_edges(r, plan.rooms.filter((o) => o.floor === r.floor));
      const against = edges.flatMap((e) => e.stretches.filter((s) => s.other && has_walls(s.other)).map((s) => ({ side: e.side, ...s })));
      railing(c, g, x0, z0, r.w, r.h, top, mats.plain(shade(COLOURS.timber, -0.2)), against);
    }
    const slab = pieces[0];
    if (slab) {
      for (const p of pieces) tag(p, { kind: "room", id: r.id, floor: r.floor, tip: "" }, view);
      slab.userData.room = r.id;
    }
    view.labels.push({ kind: "room", id: r.id, text: r.name, floor: r.floor, at: new THREE.Vector3(x0 + r.w / 2, top + 0.05, z0 + r.h / 2), walls: has_walls(r), area: r.w * r.h });
  }
}

/** A railing 0.95 high round a rectangle, with posts every tile, leaving out the stretches given. */
function railing(c: Ctx, parent: THREE.Object3D, x0: number, z0: number, w: number, h: number, y: number, material: THREE.Material, skip: { side: Side; start: number; end: number }[]): void {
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

function wallRun(c: Ctx, g: THREE.Group, side: Side, line: number, start: number, end: number, floor: number, y0: number, y1: number, outMat: THREE.Material, inMat: THREE.Material, gaps: Gap[], outside: boolean): THREE.Object3D {
  const along = side === "n" || side === "s";
  const out = SIDE_OUT[side];
  // The run is one mesh: a group of its triangles per material.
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
  const run = boxes.mesh(c.view.arena)!;
  g.add(run);
  if (outside) c.view.outsideWalls.push({ mesh: run, out, floor });
  else c.view.innerWalls.push({ mesh: run, floor });
  return run;
}

/** A list's items by a key, each key's in list order. */
function group_by<T, K>(list: readonly T[], key: (item: T) => K): Map<K, T[]> {
  const out = new Map<K, T[]>();
  for (const item of list) {
    const k = key(item);
    const at = out.get(k);
    if (at) at.push(item);
    else out.set(k, [item]);
  }
  return out;
}

function walls(c: Ctx): void {
  const { plan } = c;
  const openings = outside_openings(plan);
  const front = c.front;
  const garages = c.garages;
  const decks = deck_doors(plan);
  const byId = new Map(plan.rooms.map((r) => [r.id, r]));
  const byFloor = group_by(plan.rooms, (r) => r.floor);
  const openingsOf = group_by(openings, (o) => o.roomId);
  const outMat = outsideWall(c);
  for (const r of plan.rooms) {
    if (!has_walls(r)) continue;
    const g = floorGroup(c, r.floor);
    const y0 = slab_top(plan, r);
    const y1 = floor_base(plan, r.floor + 1);
    const inMat = insideWall(c, r);
    // Only the rooms that touch this one can share a stretch of its edges.
    const touching = byFloor.get(r.floor)!.filter((o) => o.x <= r.x + r.w + 1e-6 && r.x <= o.x + o.w + 1e-6 && o.y <= r.y + r.h + 1e-6 && r.y <= o.y + o.h + 1e-6);
    const own = openingsOf.get(r.id) ?? [];
    for (const e of room_edges(r, touching)) {
      const gaps: Gap[] = [];
      for (const o of own) if (o.side === e.side) gaps.push({ at: o.at, width: 1, kind: o.kind });
      if (front && front.roomId === r.id && front.side === e.side) gaps.push({ at: e.start + front.at, width: front.width ?? 1, kind: "door", front: true });
      for (const gd of garages) if (gd.garageId === r.id && gd.door && gd.door.side === e.side) gaps.push({ at: gd.door.at, width: gd.door.width, kind: "garage" });
      for (const d of decks) if (d.roomId === r.id && d.side === e.side) gaps.push({ at: e.start + d.at, width: 1, kind: "door" });
      // Outside stretches, merged.
      let spanStart: number | null = null;
      let spanEnd = 0;
      const flush = () => {
        if (spanStart !== null) wallRun(c, g, e.side, e.line, spanStart, spanEnd, r.floor, y0, y1, outMat, inMat, gaps, true);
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
  // Walls between rooms, once per pair, split where they are open.
  for (const w of inner_walls(plan)) {
    const a = byId.get(w.a);
    const b = byId.get(w.b);
    if (!a || !b) continue;
    const g = floorGroup(c, w.floor);
    const y0 = Math.max(slab_top(plan, a), slab_top(plan, b));
    const y1 = floor_base(plan, w.floor + 1);
    const gaps: Gap[] = w.doors.map((at) => ({ at, width: 1, kind: "doorway" as const }));
    let at = w.start;
    for (const o of [...w.open, { start: w.end, end: w.end }]) {
      if (o.start > at) wallRun(c, g, w.side, w.line, at, o.start, w.floor, y0, y1, insideWall(c, b), insideWall(c, a), gaps, false);
      at = Math.max(at, o.end);
    }
  }
}

// ---- steps ----

function outsideSteps(c: Ctx): void {
  const { plan, mats, view } = c;
  const door = c.front;
  const rect = door ? front_steps(plan, door) : null;
  if (!door || !rect) return;
  const room = plan.rooms.find((r) => r.id === door.roomId);
  if (!room) return;
  const top = slab_top(plan, room);
  const under = plan.rooms.find((r) => r.floor === room.floor && is_yard(r.kind) && rect.x >= r.x && rect.x < r.x + r.w && rect.y >= r.y && rect.y < r.y + r.h);
  const ground = room.floor === 0 ? (under ? slab_top(plan, under) : 0) : floor_base(plan, room.floor);
  const drop = top - ground;
  if (drop < 0.06) return;
  const count = Math.max(1, Math.round(drop / 0.17));
  const tread = Math.min(0.45, (1 - 0.09) / count);
  const g = floorGroup(c, room.floor);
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
  for (const m of steps.children) tag(m, { kind: "steps", id: "front-steps", floor: room.floor, tip: "Front steps" }, view);
}

// ---- roofs ----

/** The rectangle a roof covers on each floor, and the floor's wall top. */
export function roof_boxes(plan: HousePlan): { floor: number; x0: number; y0: number; x1: number; y1: number }[] {
  const out: { floor: number; x0: number; y0: number; x1: number; y1: number }[] = [];
  const top = Math.max(0, ...plan.rooms.map((r) => r.floor));
  for (let f = 0; f <= top; f++) {
    const above = plan.rooms.filter((r) => r.floor === f + 1 && has_walls(r));
    const rooms = plan.rooms.filter((r) => r.floor === f && has_walls(r) && (f === top || !above.some((a) => a.x < r.x + r.w && a.x + a.w > r.x && a.y < r.y + r.h && a.y + a.h > r.y)));
    if (!rooms.length) continue;
    out.push({
      floor: f,
      x0: Math.min(...rooms.map((r) => r.x)), y0: Math.min(...rooms.map((r) => r.y)),
      x1: Math.max(...rooms.map((r) => r.x + r.w)), y1: Math.max(...rooms.map((r) => r.y + r.h)),
    });
  }
  return out;
}

function pitched(c: Ctx, parent: THREE.Object3D, x0: number, z0: number, x1: number, z1: number, y: number, hip: boolean, roofColour: string, endMat: THREE.Material, context: boolean): { ridge: THREE.Vector3[] } {
  const o = 0.4;
  const rise = 1.6;
  const alongX = x1 - x0 >= z1 - z0;
  const ax0 = x0 - o, ax1 = x1 + o, az0 = z0 - o, az1 = z1 + o;
  const half = alongX ? (az1 - az0) / 2 : (ax1 - ax0) / 2;
  const inset = hip ? Math.min(half, (alongX ? ax1 - ax0 : az1 - az0) / 2) : 0;
  const midZ = (az0 + az1) / 2, midX = (ax0 + ax1) / 2;
  const r0 = alongX ? new THREE.Vector3(ax0 + inset, y + rise, midZ) : new THREE.Vector3(midX, y + rise, az0 + inset);
  const r1 = alongX ? new THREE.Vector3(ax1 - inset, y + rise, midZ) : new THREE.Vector3(midX, y + rise, az1 - inset);
  const A = new THREE.Vector3(ax0, y, az0), B = new THREE.Vector3(ax1, y, az0), C = new THREE.Vector3(ax1, y, az1), D = new THREE.Vector3(ax0, y, az1);
  const slopes: THREE.Vector3[][] = alongX ? [[A, B, r1, r0], [C, D, r0, r1]] : [[B, C, r1, r0], [D, A, r0, r1]];
  const ends: THREE.Vector3[][] = alongX ? [[D, A, r0], [B, C, r1]] : [[A, B, r0], [C, D, r1]];
  const shingle = c.mats.textured("shingles", roofColour);
  const build = (polys: THREE.Vector3[][], material: THREE.Material) => {
    const pos: number[] = [];
    const uv: number[] = [];
    for (const p of polys) {
      const tris = p.length === 4 ? [[0, 1, 2], [0, 2, 3]] : [[0, 1, 2]];
      for (const t of tris) for (const i of t) {
        pos.push(p[i].x, p[i].y, p[i].z);
        uv.push(alongX ? p[i].x : p[i].z, p[i].y + (alongX ? p[i].z : p[i].x));
      }
    }
    const geo = new THREE.BufferGeometry();
    geo.setAttribute("position", new THREE.Float32BufferAttribute(pos, 3));
    geo.setAttribute("uv", new THREE.Float32BufferAttribute(uv, 2));
    geo.computeVertexNormals();
    const m = mesh(geo, material);
    (m.material as THREE.Material).side = THREE.DoubleSide;
    parent.add(m);
  };
  build(slopes, context ? c.mats.plain(shade(roofColour, -0.3), { context: true }) : shingle);
  build(ends, hip ? shingle : endMat);
  if (!context) {
    const capMat = c.mats.plain(shade(roofColour, -0.3));
    const len = r0.distanceTo(r1);
    if (len > 0.01) {
      const cap = mesh(box_shape(c, alongX ? len + 0.1 : 0.16, 0.12, alongX ? 0.16 : len + 0.1), capMat);
      cap.position.copy(r0).add(r1).multiplyScalar(0.5);
      parent.add(cap);
    }
    const fascia = c.mats.plain("#f2f0ec");
    solid(c, parent, ax0, ax1, y - 0.12, y, az0 - 0.03, az0, fascia);
    solid(c, parent, ax0, ax1, y - 0.12, y, az1, az1 + 0.03, fascia);
  }
  return { ridge: [r0, r1] };
}

function roofs(c: Ctx): void {
  const { plan, view, mats } = c;
  const kind = plan.roof ?? "gable";
  const boxes = roof_boxes(plan);
  const topFloor = Math.max(0, ...boxes.map((b) => b.floor));
  for (const b of boxes) {
    const y = floor_base(plan, b.floor + 1);
    const x0 = sx(c, b.x0), x1 = sx(c, b.x1), z0 = sz(c, b.y0), z1 = sz(c, b.y1);
    const g = new THREE.Group();
    g.userData.floor = b.floor;
    view.roofs.add(g);
    if (kind === "gable" || kind === "hip") {
      const { ridge } = pitched(c, g, x0, z0, x1, z1, y, kind === "hip", plan.palette.roof, outsideWall(c), false);
      if (b.floor === topFloor) {
        // The chimney: 22% along, 35% of the half-width behind the ridge.
        const alongX = x1 - x0 >= z1 - z0;
        const t = 0.22;
        const half = (alongX ? z1 - z0 : x1 - x0) / 2;
        const px = alongX ? x0 + (x1 - x0) * t : ridge[0].x - half * 0.35;
        const pz = alongX ? ridge[0].z - half * 0.35 : z0 + (z1 - z0) * t;
        const brick = mats.textured("brick", COLOURS.brick);
        solid(c, g, px - 0.35, px + 0.35, y + 0.4, y + 2.1, pz - 0.35, pz + 0.35, brick);
        solid(c, g, px - 0.42, px + 0.42, y + 2.1, y + 2.2, pz - 0.42, pz + 0.42, mats.plain(COLOURS.masonry));
      }
    } else {
      const slab = kind === "flat" ? mats.plain(COLOURS.flatRoof) : mats.textured("tiles", COLOURS.tiles);
      solid(c, g, x0, x1, y, y + 0.24, z0, z1, slab);
      if (kind === "flat") {
        const wall = mats.plain(plan.palette.wall);
        solid(c, g, x0, x1, y, y + 0.45, z0, z0 + 0.15, wall);
        solid(c, g, x0, x1, y, y + 0.45, z1 - 0.15, z1, wall);
        solid(c, g, x0, x0 + 0.15, y, y + 0.45, z0, z1, wall);
        solid(c, g, x1 - 0.15, x1, y, y + 0.45, z0, z1, wall);
      } else {
        railing(c, g, x0, z0, x1 - x0, z1 - z0, y + 0.24, mats.plain("#3a3f4a"), []);
        if (x1 - x0 >= 2 && z1 - z0 >= 2) {
          const pot = mats.plain(COLOURS.timber);
          const leaf = mats.plain(COLOURS.foliage);
          for (const [px, pz] of [[x0 + 0.5, z0 + 0.5], [x1 - 0.5, z1 - 0.5]]) {
            solid(c, g, px - 0.3, px + 0.3, y + 0.24, y + 0.64, pz - 0.3, pz + 0.3, pot);
            const bush = mesh(icosahedron(c, 0.35, 0), leaf);
            bush.position.set(px, y + 0.85, pz);
            g.add(bush);
          }
        }
      }
    }
  }
  view.root.add(view.roofs);
}

export function total_height(plan: HousePlan): number {
  const top = Math.max(0, ...plan.rooms.filter(has_walls).map((r) => r.floor), plan.rooms.length ? 0 : 0);
  const wallTop = floor_base(plan, top + 1);
  const kind = plan.roof ?? "gable";
  return wallTop + (kind === "flat" ? 0.7 : kind === "rooftop" ? 1.3 : 1.8);
}

// ---- neighbours and the apartment building ----

function bounds(plan: HousePlan, rooms = plan.rooms): { x0: number; y0: number; x1: number; y1: number } | null {
  if (!rooms.length) return null;
  return { x0: Math.min(...rooms.map((r) => r.x)), y0: Math.min(...rooms.map((r) => r.y)), x1: Math.max(...rooms.map((r) => r.x + r.w)), y1: Math.max(...rooms.map((r) => r.y + r.h)) };
}

function surroundings(c: Ctx): void {
  const { plan, view, mats } = c;
  const walled = plan.rooms.filter(has_walls);
  const b = bounds(plan, walled);
  if (!b) return;
  const floors = Math.max(1, Math.max(...walled.map((r) => r.floor)) + 1);
  if (plan.style === "townhouse") {
    const acrossX = c.facing.y !== 0;
    const w = acrossX ? b.x1 - b.x0 : b.y1 - b.y0;
    const wallColour = shade(c.finish === "brick" ? COLOURS.brick : plan.palette.wall, -0.45);
    const wall = mats.plain(wallColour, { context: true });
    const top = floor_base(plan, floors);
    for (const dir of [-1, 1]) {
      const off = dir * w;
      const nx0 = sx(c, b.x0) + (acrossX ? off : 0), nz0 = sz(c, b.y0) + (acrossX ? 0 : off);
      const nx1 = nx0 + (b.x1 - b.x0), nz1 = nz0 + (b.y1 - b.y0);
      solid(c, view.context, nx0 + 0.05, nx1 - 0.05, 0, top, nz0, nz1, wall);
      const kind = plan.roof ?? "gable";
      if (kind === "gable" || kind === "hip") pitched(c, view.context, nx0 + 0.05, nz0, nx1 - 0.05, nz1, top, kind === "hip", shade(plan.palette.roof, -0.3), wall, true);
      else solid(c, view.context, nx0, nx1, top, top + 0.24, nz0, nz1, mats.plain(COLOURS.flatRoof, { context: true }));
    }
  } else if (plan.style === "apartment") {
    const wall = mats.plain(plan.palette.wall, { context: true });
    const x0 = sx(c, b.x0) - 0.5, x1 = sx(c, b.x1) + 0.5, z0 = sz(c, b.y0) - 0.5, z1 = sz(c, b.y1) + 0.5;
    solid(c, view.context, x0, x1, -2 * STOREY, -0.02, z0, z1, wall);
    const top = floor_base(plan, floors);
    block(c, view.context, x0, x1, top + 0.02, top + STOREY, z0, z1, wall).userData.above = true;
    const slab = mats.plain(COLOURS.concrete, { context: true });
    for (const r of plan.rooms.filter((r) => r.kind === "deck" || r.kind === "patio"))
      for (let k = 1; k <= 2; k++) solid(c, view.context, sx(c, r.x), sx(c, r.x + r.w), -k * STOREY, -k * STOREY + 0.2, sz(c, r.y), sz(c, r.y + r.h), slab);
  }
  view.root.add(view.context);
}

// ---- the ground ----

function groundPlane(c: Ctx): void {
  if (c.plan.style === "apartment") return;
  const w = c.cols + 8;
  const h = c.rows + 8;
  const material = new THREE.MeshStandardMaterial({ map: repeated("earth", COLOURS.ground, w, h), alphaMap: fade(w, h, 4), transparent: true, roughness: 0.95, metalness: 0, depthWrite: false });
  const plane = new THREE.Mesh(shape(c, `plane|${w}|${h}`, () => new THREE.PlaneGeometry(w, h)), material);
  plane.rotation.x = -Math.PI / 2;
  plane.position.y = -0.001;
  plane.receiveShadow = true;
  plane.userData.ground = true;
  plane.userData.owned = [material];
  c.view.root.add(plane);
}

// ---- stairs ----

function stairs(c: Ctx): void {
  const { plan, mats, view } = c;
  for (const s of plan.stairs ?? []) {
    const g = floorGroup(c, s.floor);
    const size = stair_size(s);
    const room = plan.rooms.find((r) => r.floor === s.floor && s.x >= r.x && s.x < r.x + r.w && s.y >= r.y && s.y < r.y + r.h);
    const wood = mats.plain(shade(room?.floorColor ?? plan.palette.floor, -0.12));
    const rail = mats.plain(shade(room?.floorColor ?? plan.palette.floor, -0.45));
    const base = floor_base(plan, s.floor) + SLAB;
    const rise = STOREY;
    const holder = new THREE.Group();
    // Built rising toward -z in a 1-wide, n-long footprint, then turned.
    const local = new THREE.Group();
    holder.add(local);
    if (s.kind === "straight") {
      for (let k = 0; k < 12; k++) block(c, local, -0.5, 0.5, 0, (rise * (k + 1)) / 12, 1.5 - (k + 1) * 0.25, 1.5 - k * 0.25, wood);
      for (const x of [-0.5, 0.5]) block(c, local, x - 0.03, x + 0.03, 0.9, 1.0, -1.5, 1.5, rail);
    } else if (s.kind === "l-shaped") {
      for (let k = 0; k < 6; k++) block(c, local, -0.5, 0.5, 0, (rise * (k + 1)) / 13, 1 - (k + 1) * 0.25, 1 - k * 0.25, wood);
      block(c, local, -0.5, 0.5, 0, (rise * 7) / 13, -1, -0.5, wood);
      for (let k = 0; k < 6; k++) block(c, local, 0.5 + k * 0.25, 0.5 + (k + 1) * 0.25, 0, (rise * (k + 8)) / 13, -1, -0.5, wood);
    } else {
      const post = mesh(cylinder(c, 0.06, 0.06, rise, 8), rail);
      post.position.y = rise / 2;
      local.add(post);
      for (let k = 0; k < 12; k++) {
        const tread = block(c, local, 0, 0.5, (rise * (k + 1)) / 12 - 0.06, (rise * (k + 1)) / 12, -0.15, 0.15, wood);
        tread.position.set(Math.cos(k * 0.55) * 0.25, tread.position.y, Math.sin(k * 0.55) * 0.25);
        tread.rotation.y = -k * 0.55;
      }
    }
    const turn: Record<Side, number> = { n: 0, w: Math.PI / 2, s: Math.PI, e: -Math.PI / 2 };
    local.rotation.y = turn[s.dir];
    holder.position.set(sx(c, s.x + size.w / 2), base, sz(c, s.y + size.h / 2));
    g.add(holder);
    const names = { straight: "Straight", "l-shaped": "L-shaped", spiral: "Spiral" };
    holder.traverse((o) => {
      if ((o as THREE.Mesh).isMesh) tag(o, { kind: "stair", id: s.id, floor: s.floor, tip: `${names[s.kind]} stairs` }, view);
    });
  }
}

// ---- devices ----

const ICON_COLOURS: Record<string, [string, string]> = {
  router: ["#9aa3b2", "#34d399"], hub: ["#c9ccd2", "#60a5fa"], computer: ["#6b7280", "#8fc7ea"], phone: ["#374151", "#8fc7ea"],
  tablet: ["#4b5563", "#8fc7ea"], tv: ["#1f2937", "#60a5fa"], speaker: ["#4b5563", "#9aa3b2"], camera: ["#e5e7eb", "#1f2937"],
  light: ["#fde68a", "#f59e0b"], thermostat: ["#e5e7eb", "#f97316"], appliance: ["#e5e7eb", "#60a5fa"], printer: ["#9ca3af", "#f2f0ec"],
  console: ["#4b5563", "#ef4444"], iot: ["#10b981", "#a7f3d0"], unknown: ["#9ca3af", "#3a3f4a"],
};

const iconCache = new Map<string, THREE.Texture>();

function deviceIcon(kind: string): THREE.Texture {
  const hit = iconCache.get(kind);
  if (hit) return hit;
  const canvas = document.createElement("canvas");
  canvas.width = canvas.height = 16;
  const g = canvas.getContext("2d")!;
  const [body, detail] = ICON_COLOURS[kind] ?? ICON_COLOURS.unknown;
  const r = (x: number, y: number, w: number, h: number, c: string) => ((g.fillStyle = c), g.fillRect(x, y, w, h));
  const ol = "#3a3f4a";
  switch (kind) {
    case "router": r(2, 8, 12, 5, ol); r(3, 9, 10, 3, body); r(4, 2, 1, 6, ol); r(11, 2, 1, 6, ol); r(5, 10, 1, 1, detail); r(8, 10, 1, 1, detail); break;
    case "hub": r(4, 4, 8, 8, ol); r(5, 5, 6, 6, body); r(7, 7, 2, 2, detail); break;
    case "computer": r(2, 3, 12, 8, ol); r(3, 4, 10, 6, detail); r(6, 11, 4, 2, ol); r(4, 13, 8, 1, ol); break;
    case "phone": r(5, 2, 6, 12, ol); r(6, 3, 4, 9, detail); break;
    case "tablet": r(3, 2, 10, 12, ol); r(4, 3, 8, 9, detail); break;
    case "tv": r(1, 3, 14, 9, ol); r(2, 4, 12, 7, detail); r(5, 12, 6, 1, ol); break;
    case "speaker": r(4, 2, 8, 12, ol); r(5, 3, 6, 10, body); r(6, 8, 4, 4, ol); r(7, 4, 2, 2, ol); break;
    case "camera": r(3, 5, 9, 6, ol); r(4, 6, 7, 4, body); r(12, 6, 2, 4, ol); r(6, 7, 2, 2, detail); break;
    case "light": r(5, 2, 6, 7, ol); r(6, 3, 4, 5, body); r(6, 9, 4, 3, "#9aa3b2"); r(7, 12, 2, 1, ol); break;
    case "thermostat": r(3, 3, 10, 10, ol); r(4, 4, 8, 8, body); r(6, 6, 4, 4, detail); break;
    case "appliance": r(3, 2, 10, 12, ol); r(4, 3, 8, 10, body); r(6, 6, 4, 4, detail); break;
    case "printer": r(2, 6, 12, 6, ol); r(3, 7, 10, 4, body); r(4, 2, 8, 4, detail); break;
    case "console": r(2, 5, 12, 6, ol); r(3, 6, 10, 4, body); r(4, 7, 2, 2, ol); r(11, 7, 1, 1, detail); break;
    case "iot": r(4, 4, 8, 8, ol); r(5, 5, 6, 6, body); r(2, 6, 2, 1, ol); r(12, 9, 2, 1, ol); break;
    default: r(5, 2, 6, 2, ol); r(10, 4, 2, 3, ol); r(7, 7, 3, 2, ol); r(7, 10, 2, 2, ol); r(7, 13, 2, 2, ol);
  }
  const t = new THREE.CanvasTexture(canvas);
  t.magFilter = THREE.NearestFilter;
  t.minFilter = THREE.NearestFilter;
  t.colorSpace = THREE.SRGBColorSpace;
  iconCache.set(kind, t);
  return t;
}

function devices(c: Ctx): void {
  const { plan, mats, view } = c;
  const byId = new Map(plan.rooms.map((r) => [r.id, r]));
  const counts = new Map<string, number>();
  for (const d of plan.devices) {
    const room = d.roomId ? byId.get(d.roomId) : undefined;
    if (!room) continue;
    const k = counts.get(room.id) ?? 0;
    counts.set(room.id, k + 1);
    const spot = device_spot(room, d, k);
    const y = slab_top(plan, room);
    const g = new THREE.Group();
    g.position.set(sx(c, spot.x), y, sz(c, spot.y));
    const body = block(c, g, -0.275, 0.275, 0, 0.4, -0.21, 0.21, mats.plain("#2f333d"));
    const light = block(c, g, 0.12, 0.2, 0.4, 0.43, 0.12, 0.18, mats.plain(d.online === false ? "#6b7280" : "#34d399", { emissive: d.online === false ? undefined : "#34d399" }));
    const disc = new THREE.Sprite(new THREE.SpriteMaterial({ map: discTexture(), transparent: true, opacity: 0.85, depthWrite: false }));
    disc.scale.set(0.95, 0.95, 1);
    disc.position.y = 1 + 0.4;
    const icon = new THREE.Sprite(new THREE.SpriteMaterial({ map: deviceIcon(d.kind), transparent: true, depthWrite: false }));
    icon.scale.set(0.8 * 0.7, 0.8 * 0.7, 1);
    icon.position.y = 1.4;
    icon.renderOrder = 2;
    g.add(disc, icon);
    floorGroup(c, room.floor).add(g);
    const status = d.online === undefined ? "not scanned yet" : d.online ? "replied" : "no reply to the last scan";
    const pick: Pickable = { kind: "device", id: d.id, floor: room.floor, tip: `${d.name}${d.ip ? ` · ${d.ip}` : ""} · ${status}` };
    tag(body, pick, view);
    tag(light, pick, view);
  }
}

let disc: THREE.Texture | null = null;
function discTexture(): THREE.Texture {
  if (disc) return disc;
  const canvas = document.createElement("canvas");
  canvas.width = canvas.height = 32;
  const g = canvas.getContext("2d")!;
  g.fillStyle = "#ffffff";
  g.beginPath();
  g.arc(16, 16, 15, 0, Math.PI * 2);
  g.fill();
  disc = new THREE.CanvasTexture(canvas);
  return disc;
}

// ---- staff ----

const DRESS: Record<string, { top: string; under?: string; hat?: "toque" | "brim" | "hard"; apron?: boolean }> = {
  "home-chef": { top: "#e7e3db", under: "#d6cbb8", hat: "toque", apron: true },
  "home-accountant": { top: "#2d6f9e" },
  "family-educator": { top: "#5b46a6" },
  "garden-lawn": { top: "#6f7a3a", under: "#788a2d", hat: "brim", apron: true },
  "property-records": { top: "#2f8078", under: "#4a4a4a" },
  builder: { top: "#b2603b", under: "#4a4a4a", hat: "hard" },
};

// Rings of the figure: height fraction of 1.62, radius x, radius z.
const BODY_RINGS: [number, number, number][] = [[0.52, 0.13, 0.09], [0.6, 0.15, 0.1], [0.72, 0.16, 0.1], [0.8, 0.17, 0.11], [0.82, 0.12, 0.08], [0.84, 0.05, 0.05]];

function figure(c: Ctx, agentId: string): THREE.Group {
  const { mats } = c;
  const H = 1.62;
  const g = new THREE.Group();
  const paint = mats.plain("#ebe6de");
  const joint = mats.plain("#b8b4ae");
  const dress = DRESS[agentId];
  const top = dress ? mats.plain(dress.top) : paint;
  const legs = dress ? mats.plain("#5f5a54") : paint;
  const lathe = (rings: [number, number][], material: THREE.Material) => {
    const profile = () => new THREE.LatheGeometry(rings.map(([y, r]) => new THREE.Vector2(r, y * H)), 10);
    const m = mesh(shape(c, `lathe|${rings.join(";")}`, profile), material);
    g.add(m);
    return m;
  };
  for (const x of [-0.07, 0.07]) {
    const leg = lathe([[0, 0.0], [0.01, 0.055], [0.25, 0.05], [0.27, 0.045], [0.5, 0.065], [0.52, 0.0]], legs);
    leg.position.x = x;
  }
  const body = lathe(BODY_RINGS.map(([y, rx]) => [y, rx]), top);
  body.scale.z = 0.7;
  for (const x of [-0.2, 0.2]) {
    const arm = lathe([[0.45, 0], [0.46, 0.035], [0.78, 0.045], [0.8, 0]], dress ? top : paint);
    arm.position.x = x;
    const hand = mesh(sphere(c, 0.035, 8, 6), joint);
    hand.position.set(x, 0.45 * H, 0);
    g.add(hand);
  }
  const head = mesh(sphere(c, 0.1, 12, 10), paint);
  head.scale.set(0.9, 1.1, 1);
  head.position.y = 0.92 * H;
  g.add(head);
  if (dress?.apron) block(c, g, -0.14, 0.14, 0.5 * H, 0.8 * H, 0.08, 0.1, mats.plain(dress.under ?? "#f2f0ec"));
  if (dress?.hat === "toque") {
    const hat = mesh(cylinder(c, 0.1, 0.08, 0.2, 10), mats.plain("#f2f0ec"));
    hat.position.y = 1.04 * H;
    g.add(hat);
  } else if (dress?.hat) {
    const brim = mesh(cylinder(c, dress.hat === "brim" ? 0.2 : 0.13, dress.hat === "brim" ? 0.2 : 0.13, 0.02, 12), mats.plain(dress.hat === "hard" ? "#f2c230" : dress.top));
    brim.position.y = 0.99 * H;
    const crown = mesh(sphere(c, 0.105, 10, 6, Math.PI / 2), mats.plain(dress.hat === "hard" ? "#f2c230" : dress.top));
    crown.position.y = 0.99 * H;
    g.add(brim, crown);
  } else if (!dress) {
    const belt = block(c, g, -0.15, 0.15, 0.52 * H, 0.54 * H, -0.08, 0.08, mats.plain("#5d5b58"));
    belt.castShadow = false;
  }
  return g;
}

function staffFigures(c: Ctx, staff: readonly { id: string; name: string }[]): void {
  const { plan, view } = c;
  const byId = new Map(plan.rooms.map((r) => [r.id, r]));
  const counts = new Map<string, number>();
  for (const s of plan.staff) {
    const room = s.roomId ? byId.get(s.roomId) : undefined;
    const member = staff.find((m) => m.id === s.agentId);
    if (!room || !member) continue;
    const k = counts.get(room.id) ?? 0;
    counts.set(room.id, k + 1);
    const x = room.x + room.w - 0.65;
    const y = room.y + room.h - 0.7 - k;
    if (y - room.y < 0.5) continue;
    const g = figure(c, s.agentId);
    const base = slab_top(plan, room);
    g.position.set(sx(c, x), base, sz(c, y));
    g.rotation.y = Math.PI / 4;
    floorGroup(c, room.floor).add(g);
    g.traverse((o) => {
      if ((o as THREE.Mesh).isMesh) tag(o, { kind: "staff", id: s.agentId, floor: room.floor, tip: member.name }, view);
    });
    view.labels.push({ kind: "staff", id: s.agentId, text: member.name, floor: room.floor, at: new THREE.Vector3(sx(c, x), base + 1.85, sz(c, y)), walls: true, area: 0, colour: `hsl(${name_hue(member.name)}, 45%, 52%)` });
  }
}

// ---- vehicles ----

function vehicleFacing(c: Ctx, room: HouseRoom): Vec {
  if (room.kind === "garage") {
    const door = c.garages.find((d) => d.garageId === room.id)?.door;
    if (door) return SIDE_OUT[door.side];
  }
  return c.facing;
}

function vehicleMesh(c: Ctx, v: HouseVehicle): THREE.Group {
  const [w, l, clear, bodyH, cabH, cabL, cabOff, bed, wheelR, tyreW] = VEHICLE_SHAPES[v.kind];
  const { mats } = c;
  const g = new THREE.Group();
  const body = mats.plain(v.color);
  block(c, g, -w / 2, w / 2, clear, clear + bodyH, -l / 2, l / 2, body);
  const cz = cabOff - (bed ? bed / 2 : 0) * 0;
  block(c, g, -w / 2 + 0.12, w / 2 - 0.12, clear + bodyH, clear + bodyH + cabH, cz - cabL / 2, cz + cabL / 2, mats.plain("#8fb7d9"));
  block(c, g, -w / 2 + 0.14, w / 2 - 0.14, clear + bodyH + cabH - 0.05, clear + bodyH + cabH + 0.02, cz - cabL / 2 + 0.1, cz + cabL / 2 - 0.1, body);
  if (bed) block(c, g, -w / 2, w / 2, clear + bodyH, clear + bodyH + 0.35, -l / 2, -l / 2 + bed, body);
  const tyre = mats.plain("#1e2126");
  const hub = mats.plain("#c9ccd2");
  for (const zx of [l / 2 - 0.9, -l / 2 + 0.9])
    for (const xx of [-w / 2 + tyreW / 2 - 0.05, w / 2 - tyreW / 2 + 0.05]) {
      const wheel = mesh(cylinder(c, wheelR, wheelR, tyreW, 14), tyre);
      wheel.rotation.z = Math.PI / 2;
      wheel.position.set(xx, wheelR, zx);
      const cap = mesh(cylinder(c, wheelR * 0.5, wheelR * 0.5, tyreW + 0.02, 10), hub);
      cap.rotation.z = Math.PI / 2;
      cap.position.copy(wheel.position);
      g.add(wheel, cap);
    }
  for (const xx of [-w / 2 + 0.3, w / 2 - 0.3]) {
    block(c, g, xx - 0.18, xx + 0.18, clear + bodyH - 0.2, clear + bodyH - 0.08, l / 2, l / 2 + 0.03, mats.plain("#fff1b8"));
    block(c, g, xx - 0.18, xx + 0.18, clear + bodyH - 0.2, clear + bodyH - 0.08, -l / 2 - 0.03, -l / 2, mats.plain("#d63b3b"));
  }
  const bumper = mats.plain("#3a3f4a");
  block(c, g, -w / 2, w / 2, clear, clear + 0.14, l / 2, l / 2 + 0.08, bumper);
  block(c, g, -w / 2, w / 2, clear, clear + 0.14, -l / 2 - 0.08, -l / 2, bumper);
  if (v.ev) block(c, g, w / 2 - 0.35, w / 2 - 0.15, clear + bodyH - 0.3, clear + bodyH - 0.18, -l / 2 - 0.04, -l / 2, mats.plain("#34d399", { emissive: "#34d399" }));
  return g;
}

function vehicles(c: Ctx): void {
  const { plan, view } = c;
  for (const room of plan.rooms) {
    if (room.kind !== "garage" && room.kind !== "driveway") continue;
    const parked = (plan.vehicles ?? []).filter((v) => v.roomId === room.id);
    if (!parked.length) continue;
    const facing = vehicleFacing(c, room);
    const acrossX = facing.y !== 0;
    const across = acrossX ? room.w : room.h;
    const depth = acrossX ? room.h : room.w;
    const longest = Math.max(...parked.map((v) => VEHICLE_SHAPES[v.kind][1]));
    const slots = parking_slots(across, depth, parked.length, longest);
    const y = slab_top(plan, room);
    for (let i = 0; i < slots.drawn; i++) {
      const v = parked[i];
      const g = vehicleMesh(c, v);
      const off = (i - (slots.drawn - 1) / 2) * slots.spacing;
      const shift = Math.max(0, VEHICLE_SHAPES[v.kind][1] / 2 - depth / 2 + 0.2);
      const cx = room.x + room.w / 2 + (acrossX ? off : 0) + facing.x * shift;
      const cz = room.y + room.h / 2 + (acrossX ? 0 : off) + facing.y * shift;
      g.position.set(sx(c, cx), y, sz(c, cz));
      g.rotation.y = Math.atan2(facing.x, facing.y);
      floorGroup(c, room.floor).add(g);
      g.traverse((o) => {
        if ((o as THREE.Mesh).isMesh) tag(o, { kind: "vehicle", id: v.id, floor: room.floor, tip: `${v.name} · ${v.ev ? "Electric" : "Gas"}` }, view);
      });
    }
  }
}

// ---- furniture ----

function furniture(c: Ctx): void {
  const { plan, mats } = c;
  const wood = mats.plain(shade(plan.palette.floor, -0.25));
  const fabric = mats.plain(plan.palette.accent);
  const white = mats.plain("#e8e6df");
  const dark = mats.plain("#2f333d");
  const metal = mats.plain("#b9bcc2");
  const screen = mats.plain("#1c2230");
  const linen = mats.plain("#f1ede4");
  for (const r of plan.rooms) {
    if (!has_walls(r)) continue;
    const g = floorGroup(c, r.floor);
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

// ---- yard ----

function yard(c: Ctx): void {
  const { plan, mats, view } = c;
  const features = plan.features ?? default_landscaping(plan);
  const groundAt = (x: number, y: number) => {
    const r = plan.rooms.find((o) => o.floor === 0 && is_yard(o.kind) && x >= o.x && x < o.x + o.w && y >= o.y && y < o.y + o.h);
    return r ? slab_top(plan, r) : 0;
  };
  const g = floorGroup(c, 0);
  const add = (obj: THREE.Object3D, f: HouseFeature) => {
    g.add(obj);
    obj.traverse((o) => {
      if ((o as THREE.Mesh).isMesh) tag(o, { kind: "feature", id: f.id, floor: 0, tip: f.name }, view);
    });
  };
  const seeded = (seed: number, k: number) => {
    const v = Math.sin(seed * 91.7 + k * 12.9898) * 43758.5453;
    return v - Math.floor(v);
  };
  for (const f of features) {
    const h = new THREE.Group();
    const gy = groundAt(Math.floor(f.x), Math.floor(f.y));
    if (f.kind === "walkway") {
      block(c, h, sx(c, f.x), sx(c, f.x + (f.w ?? 1)), gy, gy + 0.04, sz(c, f.y), sz(c, f.y + (f.h ?? 1)), mats.textured("tiles", COLOURS.walkway));
    } else if (f.kind === "shrub") {
      const greens = [mats.plain("#3f7a30"), mats.plain("#6aa44a")];
      for (let k = 0; k < 5; k++) {
        const s = 0.22 + seeded(f.seed ?? 1, k) * 0.18;
        const blob = mesh(icosahedron(c, s, 0), greens[k % 2]);
        blob.position.set(sx(c, f.x) + (seeded(f.seed ?? 1, k + 5) - 0.5) * 0.5, gy + s * 0.9, sz(c, f.y) + (seeded(f.seed ?? 1, k + 9) - 0.5) * 0.5);
        h.add(blob);
      }
    } else if (f.kind === "tree") {
      const trunk = mesh(cylinder(c, 0.1, 0.14, 1.5, 8), mats.textured("bark", COLOURS.bark));
      trunk.position.set(sx(c, f.x), gy + 0.75, sz(c, f.y));
      const crown = mesh(icosahedron(c, 1.05, 1), mats.textured("leaves", "#3f7a30"));
      crown.position.set(sx(c, f.x), gy + 2.35, sz(c, f.y));
      h.add(trunk, crown);
    } else if (f.kind === "fence") {
      const boards = mats.textured("fence", "#c9b08a");
      const post = mats.plain(shade("#c9b08a", -0.3));
      const w = f.w ?? 0, d = f.h ?? 0;
      const x0 = sx(c, f.x), z0 = sz(c, f.y);
      block(c, h, x0 - 0.03, x0 + w + 0.03, gy, gy + 0.9, z0 - 0.03, z0 + d + 0.03, boards);
      const n = Math.round(Math.max(w, d));
      for (let k = 0; k <= n; k++) {
        const px = w >= d ? x0 + k : x0;
        const pz = w >= d ? z0 : z0 + k;
        block(c, h, px - 0.05, px + 0.05, gy, gy + 1.05, pz - 0.05, pz + 0.05, post);
      }
    } else if (f.kind === "mailbox") {
      const px = sx(c, f.x), pz = sz(c, f.y);
      block(c, h, px - 0.04, px + 0.04, gy, gy + 1.2, pz - 0.04, pz + 0.04, mats.plain(COLOURS.timber));
      block(c, h, px - 0.17, px + 0.17, gy + 1.2, gy + 1.52, pz - 0.3, pz + 0.3, mats.plain("#3a3f4a"));
      block(c, h, px + 0.17, px + 0.2, gy + 1.4, gy + 1.6, pz - 0.05, pz + 0.08, mats.plain("#c0392b"));
    }
    add(h, f);
  }
  // The concrete path of a plan that never had landscaping.
  if (!plan.features && !plan.frontDoor) {
    const door = c.front;
    const rect = door ? front_steps(plan, door) : null;
    if (door && rect) {
      const out = SIDE_OUT[door.side];
      const grounds = plan.rooms.filter((r) => r.floor === 0);
      const b = bounds(plan, grounds)!;
      const startX = rect.x + rect.w / 2 + out.x * 1.5;
      const startY = rect.y + rect.h / 2 + out.y * 1.5;
      const endX = out.x > 0 ? b.x1 : out.x < 0 ? b.x0 : startX;
      const endY = out.y > 0 ? b.y1 : out.y < 0 ? b.y0 : startY;
      const length = Math.abs(endX - startX) + Math.abs(endY - startY);
      if (length > 0.6) {
        const m = mats.plain(COLOURS.concrete);
        const half = (door.width ?? 1) / 2;
        if (out.y !== 0) solid(c, g, sx(c, startX - half), sx(c, startX + half), 0.14, 0.19, sz(c, Math.min(startY, endY)), sz(c, Math.max(startY, endY)), m);
        else solid(c, g, sx(c, Math.min(startX, endX)), sx(c, Math.max(startX, endX)), 0.14, 0.19, sz(c, startY - half), sz(c, startY + half), m);
      }
    }
  }
}

// ---- light, tone and background ----

export interface LookOptions {
  look: Look;
  background: string | "daylight";
  /** The view direction (from target to camera, on the ground), for the share look's sun. */
  viewAngle?: number;
}

export function background_texture(background: string | "daylight"): THREE.Texture {
  const canvas = document.createElement("canvas");
  canvas.width = 2;
  canvas.height = 64;
  const g = canvas.getContext("2d")!;
  const grad = g.createLinearGradient(0, 0, 0, 64);
  if (background === "daylight") {
    grad.addColorStop(0, "#8fbbea");
    grad.addColorStop(0.4, "#f4ead8");
    grad.addColorStop(1, "#ecdfc6");
  } else if (luminance(background) < 0.35) {
    grad.addColorStop(0, mix(background, "#000000", 0.3));
    grad.addColorStop(1, mix(background, "#ffffff", 0.16));
  } else {
    grad.addColorStop(0, mix(background, "#7fa7d4", 0.45));
    grad.addColorStop(1, mix(background, "#ffffff", 0.6));
  }
  g.fillStyle = grad;
  g.fillRect(0, 0, 2, 64);
  const t = new THREE.CanvasTexture(canvas);
  t.colorSpace = THREE.SRGBColorSpace;
  return t;
}

/** Which look a background asks for: exports and light pages share, dark pages live. */
export const look_for = (background: string | "daylight"): Look => (background === "daylight" || luminance(background) >= 0.35 ? "share" : "live");

export function scene_size(plan: HousePlan): number {
  const { cols, rows } = plan.grid;
  if (plan.style === "apartment") return Math.hypot(cols, rows);
  const b = bounds(plan, plan.rooms.filter(has_walls));
  const extra = plan.style === "townhouse" && b ? 2 * (b.x1 - b.x0) : 0;
  return 0.62 * Math.hypot(cols + 14 + extra, rows + 14);
}

export function apply_look(view: SceneView, plan: HousePlan, renderer: THREE.WebGLRenderer | null, options: LookOptions, shadowMap = 2048): void {
  for (const child of [...view.lights.children]) {
    view.lights.remove(child);
    (child as THREE.DirectionalLight).shadow?.map?.dispose();
    (child as THREE.Light).dispose?.();
  }
  const share = options.look === "share";
  if (renderer) {
    renderer.toneMapping = share ? THREE.NeutralToneMapping : THREE.ACESFilmicToneMapping;
    renderer.toneMappingExposure = share ? 1.15 : 1.05;
  }
  const sky = new THREE.HemisphereLight(share ? "#f2f6ff" : "#fff0dd", share ? "#8c7d68" : "#6b5540", share ? 1.0 : 0.5);
  const key = new THREE.DirectionalLight(share ? "#fff1e0" : "#ffe0b8", share ? 1.8 : 0.85);
  const fill = new THREE.DirectionalLight("#c6d8ff", share ? 0.3 : 0.15);
  if (share) {
    const a = options.viewAngle ?? 0;
    const at = (turn: number, up: number, dist: number) =>
      new THREE.Vector3(Math.sin(a + turn) * Math.cos(up) * dist, Math.sin(up) * dist, Math.cos(a + turn) * Math.cos(up) * dist);
    key.position.copy(at(THREE.MathUtils.degToRad(25), THREE.MathUtils.degToRad(50), 28));
    fill.position.copy(at(THREE.MathUtils.degToRad(-40), THREE.MathUtils.degToRad(30), 20));
  } else {
    key.position.set(14, 22, 10);
    fill.position.set(-12, 14, -8);
  }
  key.castShadow = true;
  key.shadow.mapSize.set(shadowMap, shadowMap);
  key.shadow.normalBias = 0.06;
  const span = Math.max(12, 0.85 * scene_size(plan)) / 2;
  Object.assign(key.shadow.camera, { left: -span, right: span, top: span, bottom: -span, near: 0.5, far: 120 });
  key.shadow.camera.updateProjectionMatrix();
  view.lights.add(sky, key, fill);
  if (view.scene.background instanceof THREE.Texture) view.scene.background.dispose();
  view.scene.background = background_texture(options.background);
}

// ---- the build ----

/** Disposes of the geometry and the materials a build made for the objects (a sprite's geometry is the library's own, a shape's the view's). */
function disposeTree(obj: THREE.Object3D): void {
  obj.traverse((o) => {
    const m = o as THREE.Mesh;
    if ((o as THREE.Sprite).isSprite) (m.material as THREE.Material).dispose();
    else if (m.geometry && !m.geometry.userData.shared) m.geometry.dispose();
    for (const owned of (o.userData.owned as { dispose(): void }[] | undefined) ?? []) owned.dispose();
  });
}

/**
 * Joins the plain meshes of a group (nothing picked, cut away or animated on
 * its own) and its plain boxes into one mesh per material, so a frame takes
 * a few draw calls rather than thousands.
 */
function merge_static(arena: Arena, group: THREE.Object3D, keep: Set<THREE.Object3D>, boxes: BoxBatch | undefined): void {
  group.updateMatrixWorld(true);
  const inverse = group.matrixWorld.clone().invert();
  const buckets = new Map<string, Bucket>();
  const bucket = (material: THREE.Material, shadows: boolean): Bucket => {
    const key = `${material.uuid}|${shadows}`;
    let b = buckets.get(key);
    if (!b) {
      b = { material, parts: [], boxes: null, shadows };
      buckets.set(key, b);
    }
    return b;
  };
  const drop: THREE.Mesh[] = [];
  group.traverse((o) => {
    const m = o as THREE.Mesh;
    if (!m.isMesh || Array.isArray(m.material) || (m.material as THREE.Material).transparent) return;
    for (let p: THREE.Object3D | null = o; p && p !== group; p = p.parent) if (keep.has(p)) return;
    bucket(m.material as THREE.Material, m.castShadow).parts.push({ geometry: m.geometry, matrix: new THREE.Matrix4().multiplyMatrices(inverse, m.matrixWorld) });
    drop.push(m);
  });
  for (const [material, list] of boxes?.buckets ?? []) bucket(material, true).boxes = list;
  const joined = [...buckets.values()].map((b) => ({ b, geometry: join_parts(arena, b.parts, b.boxes) }));
  for (const m of drop) {
    m.removeFromParent();
    if (!m.geometry.userData.shared) m.geometry.dispose();
  }
  for (const { b, geometry } of joined) {
    if (!geometry) continue;
    const mesh = new THREE.Mesh(geometry, b.material);
    mesh.castShadow = b.shadows;
    mesh.receiveShadow = true;
    group.add(mesh);
  }
}

type Part = { geometry: THREE.BufferGeometry; matrix: THREE.Matrix4 };
type Bucket = { material: THREE.Material; parts: Part[]; boxes: readonly number[] | null; shadows: boolean };

/** An attribute's values as plain numbers, itemSize apart (read through the attribute when packed or scaled). */
function values(attribute: THREE.BufferAttribute | THREE.InterleavedBufferAttribute, size: number): ArrayLike<number> {
  const a = attribute as THREE.BufferAttribute;
  if (!(attribute as THREE.InterleavedBufferAttribute).isInterleavedBufferAttribute && !a.normalized && a.itemSize === size) return a.array;
  const out = new Float64Array(attribute.count * size);
  for (let i = 0; i < attribute.count; i++) for (let j = 0; j < size; j++) out[i * size + j] = attribute.getComponent(i, j);
  return out;
}

/**
 * One indexed geometry of the parts, each moved by its matrix (positions
 * through it, normals through its normal matrix and made unit length), and
 * of the boxes, written straight into the joined arrays; texture places are
 * zero where a part has none. Parts that differ in having normals do not
 * join (the bucket is not drawn), as when joining geometries.
 */
function join_parts(arena: Arena, parts: Part[], boxes: readonly number[] | null): THREE.BufferGeometry | null {
  const withNormals = boxes !== null || parts[0].geometry.attributes.normal !== undefined;
  const count = boxes ? boxes.length / 7 : 0;
  let corners = count * 24;
  let indices = count * 36;
  for (const { geometry: g } of parts) {
    if ((g.attributes.normal !== undefined) !== withNormals) return null;
    corners += g.attributes.position.count;
    indices += g.index ? g.index.count : g.attributes.position.count;
  }
  const out = joined_arrays(arena, corners, indices, withNormals);
  const { position, normal, uv, index } = out;
  const normalMatrix = new THREE.Matrix3();
  let at = 0;
  let from = 0;
  for (const { geometry: g, matrix } of parts) {
    const e = matrix.elements;
    const n = normalMatrix.getNormalMatrix(matrix).elements;
    const pos = values(g.attributes.position, 3);
    const nor = g.attributes.normal ? values(g.attributes.normal, 3) : null;
    const tex = g.attributes.uv ? values(g.attributes.uv, 2) : null;
    const total = g.attributes.position.count;
    for (let i = 0; i < total; i++) {
      const v = at + i;
      const x = pos[i * 3], y = pos[i * 3 + 1], z = pos[i * 3 + 2];
      const w = 1 / (e[3] * x + e[7] * y + e[11] * z + e[15]);
      position[v * 3] = (e[0] * x + e[4] * y + e[8] * z + e[12]) * w;
      position[v * 3 + 1] = (e[1] * x + e[5] * y + e[9] * z + e[13]) * w;
      position[v * 3 + 2] = (e[2] * x + e[6] * y + e[10] * z + e[14]) * w;
      if (normal && nor) {
        const a = nor[i * 3], b = nor[i * 3 + 1], c = nor[i * 3 + 2];
        const nx = n[0] * a + n[3] * b + n[6] * c;
        const ny = n[1] * a + n[4] * b + n[7] * c;
        const nz = n[2] * a + n[5] * b + n[8] * c;
        const s = 1 / (Math.sqrt(nx * nx + ny * ny + nz * nz) || 1);
        normal[v * 3] = nx * s;
        normal[v * 3 + 1] = ny * s;
        normal[v * 3 + 2] = nz * s;
      }
      uv[v * 2] = tex ? tex[i * 2] : 0;
      uv[v * 2 + 1] = tex ? tex[i * 2 + 1] : 0;
    }
    if (g.index) {
      const src = g.index.array;
      for (let k = 0; k < src.length; k++) index[from + k] = src[k] + at;
      from += src.length;
    } else {
      for (let k = 0; k < total; k++) index[from + k] = at + k;
      from += total;
    }
    at += total;
  }
  for (let o = 0; o < count * 7; o += 7, at += 24, from += 36) write_box(boxes!, o, out, at, from);
  return joined_geometry(out);
}

/** Clears the view's house and rebuilds it from the plan; records the model's height and front for framing. */
export function build_scene(view: SceneView, plan: HousePlan, staff: readonly { id: string; name: string }[]): void {
  disposeTree(view.root);
  view.root.clear();
  view.roofs.clear();
  view.context.clear();
  view.materials?.dispose();
  view.arena.reset();
  view.floors = [];
  view.outsideWalls = [];
  view.innerWalls = [];
  view.pickables = [];
  view.labels = [];
  const mats = new Materials();
  view.materials = mats;
  const c: Ctx = {
    plan, view, mats, cols: plan.grid.cols, rows: plan.grid.rows, finish: style_finish(plan.style),
    front: derived_front_door(plan), garages: garage_doors(plan), facing: front_direction(plan), statics: new Map(),
  };
  for (let f = 0; f < Math.max(1, plan.floors); f++) floorGroup(c, f);
  groundPlane(c);
  slabs(c);
  walls(c);
  outsideSteps(c);
  stairs(c);
  roofs(c);
  surroundings(c);
  devices(c);
  staffFigures(c, staff);
  vehicles(c);
  furniture(c);
  yard(c);
  // What stays on its own: what can be picked, the outside walls the cutaway hides, and the block above an apartment.
  // (A wall run joins its own pieces as it is built.)
  const runs = [...view.outsideWalls, ...view.innerWalls].map((w) => w.mesh);
  const keep = new Set<THREE.Object3D>([...view.pickables, ...runs]);
  for (const o of view.context.children) if (o.userData.above) keep.add(o);
  for (const g of [...view.floors, ...view.roofs.children, view.context]) merge_static(view.arena, g, keep, c.statics.get(g));
  view.shapes.settle();
  view.totalHeight = total_height(plan);
  view.front = c.facing;
}

/** Frees everything the view holds. */
export function dispose_view(view: SceneView): void {
  disposeTree(view.scene);
  view.shapes.dispose();
  view.materials?.dispose();
  view.materials = null;
  if (view.scene.background instanceof THREE.Texture) view.scene.background.dispose();
}

export type { HouseStair };
