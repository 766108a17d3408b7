// The roofs over each floor's uncovered rooms (pitched, flat or a roof
// terrace, with the chimney), and the houses beside a townhouse or the
// building round an apartment.

import * as THREE from "three";
import type { HousePlan } from "../plan/kinds";
import { has_walls } from "../plan/derive";
import { shade } from "./textures";
import { railing } from "./rooms";
import { block, bounds, box_shape, COLOURS, floor_base, icosahedron, mesh, outsideWall, solid, STOREY, sx, sz, type Ctx } from "./base";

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
      // Each face both ways round, so it shows from either side.
      const tris = p.length === 4 ? [[0, 1, 2], [0, 2, 3], [2, 1, 0], [3, 2, 0]] : [[0, 1, 2], [2, 1, 0]];
      for (const t of tris) for (const i of t) {
        pos.push(p[i].x, p[i].y, p[i].z);
        uv.push(alongX ? p[i].x : p[i].z, p[i].y + (alongX ? p[i].z : p[i].x));
      }
    }
    const geo = new THREE.BufferGeometry();
    geo.setAttribute("position", new THREE.Float32BufferAttribute(pos, 3));
    geo.setAttribute("uv", new THREE.Float32BufferAttribute(uv, 2));
    geo.computeVertexNormals();
    parent.add(mesh(geo, material));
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

/** The roofs over the boxes given (the plan's roof boxes), one group per floor's roof. */
export function roofs(c: Ctx, boxes: ReturnType<typeof roof_boxes>): void {
  const { plan, mats } = c;
  const kind = plan.roof ?? "gable";
  const topFloor = Math.max(0, ...boxes.map((b) => b.floor));
  for (const b of boxes) {
    const y = floor_base(plan, b.floor + 1);
    const x0 = sx(c, b.x0), x1 = sx(c, b.x1), z0 = sz(c, b.y0), z1 = sz(c, b.y1);
    const g = new THREE.Group();
    g.userData.floor = b.floor;
    c.holder.add(g);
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
}

export function total_height(plan: HousePlan): number {
  const top = Math.max(0, ...plan.rooms.filter(has_walls).map((r) => r.floor), plan.rooms.length ? 0 : 0);
  const wallTop = floor_base(plan, top + 1);
  const kind = plan.roof ?? "gable";
  return wallTop + (kind === "flat" ? 0.7 : kind === "rooftop" ? 1.3 : 1.8);
}

// ---- neighbours and the apartment building ----

/** The neighbours of a townhouse, and the building an apartment is in. */
export function surroundings(c: Ctx): void {
  const { plan, mats } = c;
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
      solid(c, c.holder, nx0 + 0.05, nx1 - 0.05, 0, top, nz0, nz1, wall);
      const kind = plan.roof ?? "gable";
      if (kind === "gable" || kind === "hip") pitched(c, c.holder, nx0 + 0.05, nz0, nx1 - 0.05, nz1, top, kind === "hip", shade(plan.palette.roof, -0.3), wall, true);
      else solid(c, c.holder, nx0, nx1, top, top + 0.24, nz0, nz1, mats.plain(COLOURS.flatRoof, { context: true }));
    }
  } else if (plan.style === "apartment") {
    const wall = mats.plain(plan.palette.wall, { context: true });
    const x0 = sx(c, b.x0) - 0.5, x1 = sx(c, b.x1) + 0.5, z0 = sz(c, b.y0) - 0.5, z1 = sz(c, b.y1) + 0.5;
    solid(c, c.holder, x0, x1, -2 * STOREY, -0.02, z0, z1, wall);
    const top = floor_base(plan, floors);
    block(c, c.holder, x0, x1, top + 0.02, top + STOREY, z0, z1, wall).userData.above = true;
    const slab = mats.plain(COLOURS.concrete, { context: true });
    for (const r of plan.rooms.filter((r) => r.kind === "deck" || r.kind === "patio"))
      for (let k = 1; k <= 2; k++) solid(c, c.holder, sx(c, r.x), sx(c, r.x + r.w), -k * STOREY, -k * STOREY + 0.2, sz(c, r.y), sz(c, r.y + r.h), slab);
  }
}
