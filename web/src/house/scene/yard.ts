// The ground and the yard: the fading ground plane, the landscaping and the
// path to the front door.

import * as THREE from "three";
import type { HouseFeature } from "../plan/kinds";
import { is_yard } from "../plan/kinds";
import { front_steps, SIDE_OUT } from "../plan/derive";
import { shade } from "./textures";
import { block, bounds, COLOURS, cylinder, icosahedron, mesh, shape, slab_top, solid, sx, sz, tag, type Ctx } from "./base";

// ---- the ground ----

/** The ground round the house, fading out at its edges (none under an apartment). */
export function ground_plane(c: Ctx): void {
  if (c.plan.style === "apartment") return;
  const w = c.cols + 8;
  const h = c.rows + 8;
  const plane = new THREE.Mesh(shape(c, `plane|${w}|${h}`, () => new THREE.PlaneGeometry(w, h)), c.mats.ground(COLOURS.ground, w, h));
  plane.rotation.x = -Math.PI / 2;
  plane.position.y = -0.001;
  plane.receiveShadow = true;
  plane.renderOrder = -1;
  c.holder.add(plane);
}

// ---- yard ----

/** The landscaping (walkways, shrubs, trees, fences, the mailbox) and the path to a plan's front door. */
export function yard(c: Ctx, features: readonly HouseFeature[]): void {
  const { plan, mats } = c;
  const groundAt = (x: number, y: number) => {
    const r = plan.rooms.find((o) => o.floor === 0 && is_yard(o.kind) && x >= o.x && x < o.x + o.w && y >= o.y && y < o.y + o.h);
    return r ? slab_top(plan, r) : 0;
  };
  const g = c.holder;
  const add = (obj: THREE.Object3D, f: HouseFeature) => {
    g.add(obj);
    obj.traverse((o) => {
      if ((o as THREE.Mesh).isMesh) tag(c, o, { kind: "feature", id: f.id, floor: 0, tip: f.name });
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
