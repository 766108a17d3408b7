// What every part of the scene is built with: the sizes, the build's context,
// the shared shapes and joined boxes, the materials of floors and walls, and
// the joining of a group's plain meshes. One scene unit is one tile; up is y.

import * as THREE from "three";
import type { HousePlan, HouseRoom } from "../plan/kinds";
import { is_yard } from "../plan/kinds";
import type { derived_front_door, garage_doors, Vec } from "../plan/derive";
import type { style_finish } from "../plan/styles";
import { Materials, shade } from "./textures";

export const SLAB = 0.22;
export const WALL = 2.8;
export const STOREY = 3.02;
export const WALL_T = 0.18;
export const GOLD = "#d4af37";
export const COLOURS = {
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

/** What one part of the scene is built from and what it gives back. */
export interface Ctx {
  plan: HousePlan;
  mats: Materials;
  shapes: Shapes;
  cols: number;
  rows: number;
  finish: ReturnType<typeof style_finish>;
  /** What the house rules work out, once per build. */
  front: ReturnType<typeof derived_front_door>;
  garages: ReturnType<typeof garage_doors>;
  facing: Vec;
  /** Where the part puts what it draws. */
  holder: THREE.Group;
  /** The plain boxes of each group, joined when the part is done (the holder's with the rest of its floor). */
  statics: Map<THREE.Object3D, BoxBatch>;
  pickables: THREE.Object3D[];
  /** The wall boxes, by the side their outside faces ("n", "s", "e", "w") or "inner", joined per floor with the other parts'. */
  walls: Map<string, BoxBatch>;
  labels: LabelAnchor[];
}

export const sx = (c: Ctx, x: number) => x - c.cols / 2;
export const sz = (c: Ctx, y: number) => y - c.rows / 2;

/** A list's items by a key, each key's in list order. */
export function group_by<T, K>(list: readonly T[], key: (item: T) => K): Map<K, T[]> {
  const out = new Map<K, T[]>();
  for (const item of list) {
    const k = key(item);
    const at = out.get(k);
    if (at) at.push(item);
    else out.set(k, [item]);
  }
  return out;
}

export function bounds(plan: HousePlan, rooms = plan.rooms): { x0: number; y0: number; x1: number; y1: number } | null {
  if (!rooms.length) return null;
  return { x0: Math.min(...rooms.map((r) => r.x)), y0: Math.min(...rooms.map((r) => r.y)), x1: Math.max(...rooms.map((r) => r.x + r.w)), y1: Math.max(...rooms.map((r) => r.y + r.h)) };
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

  /** The end of a build: the shapes nothing draws any more are disposed of. */
  settle(drawn: ReadonlySet<THREE.BufferGeometry>): void {
    for (const [key, g] of this.kept) if (!this.used.has(key) && !drawn.has(g)) g.dispose();
    else this.used.set(key, g);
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
export const shape = (c: Ctx, key: string, make: () => THREE.BufferGeometry) => c.shapes.get(key, make);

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
  const out = joined_arrays(24, 36, true);
  write_box([-w / 2, w / 2, -h / 2, h / 2, -d / 2, d / 2, vScale], 0, out, 0, 0);
  const g = joined_geometry(out);
  for (let f = 0; f < 6; f++) g.addGroup(f * 6, 6, f);
  return g;
}

export const box_shape = (c: Ctx, w: number, h: number, d: number, vScale = 1) => shape(c, `box|${w}|${h}|${d}|${vScale}`, () => box(w, h, d, vScale));

export const icosahedron = (c: Ctx, radius: number, detail: number) => shape(c, `icosahedron|${radius}|${detail}`, () => new THREE.IcosahedronGeometry(radius, detail));
export const cylinder = (c: Ctx, top: number, bottom: number, height: number, segments: number) =>
  shape(c, `cylinder|${top}|${bottom}|${height}|${segments}`, () => new THREE.CylinderGeometry(top, bottom, height, segments));
/** A sphere, or its top part down to thetaLength from the pole. */
export const sphere = (c: Ctx, radius: number, across: number, up: number, thetaLength = Math.PI) =>
  shape(c, `sphere|${radius}|${across}|${up}|${thetaLength}`, () => new THREE.SphereGeometry(radius, across, up, 0, Math.PI * 2, 0, thetaLength));

export function mesh(geometry: THREE.BufferGeometry, material: THREE.Material | THREE.Material[], shadows = true): THREE.Mesh {
  const m = new THREE.Mesh(geometry, material);
  m.castShadow = shadows;
  m.receiveShadow = true;
  return m;
}

/** A box given by its ranges in scene units. */
export function block(c: Ctx, parent: THREE.Object3D, x0: number, x1: number, y0: number, y1: number, z0: number, z1: number, material: THREE.Material | THREE.Material[], vScale = 1): THREE.Mesh {
  const m = mesh(box_shape(c, Math.max(0.001, x1 - x0), Math.max(0.001, y1 - y0), Math.max(0.001, z1 - z0), vScale), material);
  m.position.set((x0 + x1) / 2, (y0 + y1) / 2, (z0 + z1) / 2);
  parent.add(m);
  return m;
}

/**
 * A plain box nothing picks, hides or moves on its own: written straight
 * into its group's joined mesh for its material when the build is done.
 */
export function solid(c: Ctx, parent: THREE.Object3D, x0: number, x1: number, y0: number, y1: number, z0: number, z1: number, material: THREE.Material): void {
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
export function write_box(list: readonly number[], o: number, out: Joined, at: number, from: number): void {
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
export interface Joined {
  position: Float32Array;
  normal: Float32Array | null;
  uv: Float32Array;
  index: Uint16Array | Uint32Array;
}

export function joined_arrays(corners: number, indices: number, normals: boolean): Joined {
  return {
    position: new Float32Array(corners * 3),
    normal: normals ? new Float32Array(corners * 3) : null,
    uv: new Float32Array(corners * 2),
    index: corners > 65536 ? new Uint32Array(indices) : new Uint16Array(indices),
  };
}

export function joined_geometry(out: Joined): THREE.BufferGeometry {
  const geometry = new THREE.BufferGeometry();
  geometry.setIndex(new THREE.BufferAttribute(out.index, 1));
  geometry.setAttribute("position", new THREE.BufferAttribute(out.position, 3));
  if (out.normal) geometry.setAttribute("normal", new THREE.BufferAttribute(out.normal, 3));
  geometry.setAttribute("uv", new THREE.BufferAttribute(out.uv, 2));
  return geometry;
}

/** Boxes gathered by material, each material's a list of (x0, x1, y0, y1, z0, z1, vScale). */
export class BoxBatch {
  readonly buckets = new Map<THREE.Material, number[]>();

  add(x0: number, x1: number, y0: number, y1: number, z0: number, z1: number, material: THREE.Material, vScale = 1): void {
    this.list(material).push(x0, x1, y0, y1, z0, z1, vScale);
  }

  /** Another batch's boxes of a material, after those already added. */
  take(material: THREE.Material, boxes: readonly number[]): void {
    const list = this.list(material);
    for (const v of boxes) list.push(v);
  }

  private list(material: THREE.Material): number[] {
    let list = this.buckets.get(material);
    if (!list) {
      list = [];
      this.buckets.set(material, list);
    }
    return list;
  }
}

/** Marks an object as picked for a room, device, figure or thing, and lists it with the part's pickables. */
export function tag(c: Ctx, obj: THREE.Object3D, pick: Pickable): void {
  obj.userData.pick = pick;
  c.pickables.push(obj);
}

export function floorMaterial(c: Ctx, r: HouseRoom): THREE.MeshStandardMaterial {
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

export function insideWall(c: Ctx, r: HouseRoom): THREE.MeshStandardMaterial {
  const plaster = r.kind === "kitchen" || r.kind === "bathroom" || r.kind === "laundry" || r.kind === "garage";
  return plaster ? c.mats.textured("plaster", r.wallColor) : c.mats.textured("wallpaper", r.wallColor, c.plan.palette.accent);
}

export function outsideWall(c: Ctx): THREE.MeshStandardMaterial {
  const p = c.plan.palette;
  if (c.finish === "brick") return c.mats.textured("brick", COLOURS.brick);
  return c.mats.textured(c.finish === "stucco" ? "stucco" : "siding", p.wall);
}

// ---- the build ----

/** Disposes of the geometry and the materials a build made for the objects (a sprite's geometry is the library's own, a shape's the view's). */
export function disposeTree(obj: THREE.Object3D): void {
  obj.traverse((o) => {
    const m = o as THREE.Mesh;
    if ((o as THREE.Sprite).isSprite) (m.material as THREE.Material).dispose();
    else if (m.geometry && !m.geometry.userData.shared) m.geometry.dispose();
  });
}

/**
 * Joins the plain meshes of a group (nothing picked, cut away or animated on
 * its own) and its plain boxes into one mesh per material, so a frame takes
 * a few draw calls rather than thousands.
 */
export function merge_static(group: THREE.Object3D, keep: Set<THREE.Object3D>, boxes: BoxBatch | undefined): void {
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
    if (!m.isMesh || Array.isArray(m.material)) return;
    for (let p: THREE.Object3D | null = o; p && p !== group; p = p.parent) if (keep.has(p)) return;
    bucket(m.material as THREE.Material, m.castShadow).parts.push({ geometry: m.geometry, matrix: new THREE.Matrix4().multiplyMatrices(inverse, m.matrixWorld) });
    drop.push(m);
  });
  for (const [material, list] of boxes?.buckets ?? []) bucket(material, true).boxes = list;
  const joined = [...buckets.values()].map((b) => ({ b, geometry: join_parts(b.parts, b.boxes) }));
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

/**
 * Joins each picked thing's meshes of one material (a stair's treads, a
 * fence's posts, a figure's parts) into one mesh of the group, picked as they
 * were, so a thing takes a draw call per material; answers what is picked now.
 */
export function join_picked(group: THREE.Object3D, pickables: readonly THREE.Object3D[]): THREE.Object3D[] {
  group.updateMatrixWorld(true);
  const inverse = group.matrixWorld.clone().invert();
  const things = group_by(pickables, (o) => {
    const m = o as THREE.Mesh;
    const pick = o.userData.pick as Pickable;
    return m.isMesh && !Array.isArray(m.material) ? `${pick.kind}|${pick.id}|${(m.material as THREE.Material).uuid}|${m.castShadow}` : o.uuid;
  });
  const out: THREE.Object3D[] = [];
  for (const list of things.values()) {
    const meshes = list as THREE.Mesh[];
    const geometry = meshes.length > 1 ? join_parts(meshes.map((m) => ({ geometry: m.geometry, matrix: new THREE.Matrix4().multiplyMatrices(inverse, m.matrixWorld) })), null) : null;
    if (!geometry) {
      out.push(...list);
      continue;
    }
    const joined = mesh(geometry, meshes[0].material, meshes[0].castShadow);
    joined.userData.pick = meshes[0].userData.pick;
    group.add(joined);
    out.push(joined);
    for (const m of meshes) {
      m.removeFromParent();
      if (!m.geometry.userData.shared) m.geometry.dispose();
    }
  }
  return out;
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
export function join_parts(parts: Part[], boxes: readonly number[] | null): THREE.BufferGeometry | null {
  const withNormals = boxes !== null || parts[0]!.geometry.attributes.normal !== undefined;
  const count = boxes ? boxes.length / 7 : 0;
  let corners = count * 24;
  let indices = count * 36;
  for (const { geometry: g } of parts) {
    if ((g.attributes.normal !== undefined) !== withNormals) return null;
    corners += g.attributes.position.count;
    indices += g.index ? g.index.count : g.attributes.position.count;
  }
  const out = joined_arrays(corners, indices, withNormals);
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

