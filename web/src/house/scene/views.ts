// What every view of the house shares: the cutaways, the box to frame, the
// fit of the camera, and the offscreen views behind exports and previews.

import * as THREE from "three";
import type { HousePlan } from "../plan/kinds";
import { has_walls } from "../plan/derive";
import { FOV, FRAMES, fit_box, turning_distance, view_direction, type SafeFrame, type V3 } from "./framing";
import { apply_look, build_scene, dispose_view, floor_base, new_view, SLAB, type LabelAnchor, type SceneView } from "./scene";

export type Cutaway = "dollhouse" | "slice" | "whole";

export interface CutOptions {
  cutaway: Cutaway;
  slice: number;
  /** -1 for every floor, else the floor in focus. */
  floor: number;
}

/** The height the slice cuts at. */
export const cut_height = (view: SceneView, slice: number) => Math.max(0.3, slice * view.totalHeight);

/** Shows and hides what the cutaway asks for, from where the camera stands. */
export function apply_cutaway(view: SceneView, renderer: THREE.WebGLRenderer | null, cut: CutOptions, camera: THREE.Camera, target: THREE.Vector3): void {
  const doll = cut.cutaway === "dollhouse";
  const top = doll && cut.floor >= 0 ? cut.floor : Infinity;
  view.floors.forEach((g, f) => (g.visible = f <= top));
  view.roofs.visible = !doll;
  for (const c of view.context.children) if (c.userData.above) c.visible = !doll;
  const look = new THREE.Vector3().subVectors(camera.position, target);
  for (const w of view.outsideWalls) w.mesh.visible = !(doll && w.out.x * look.x + w.out.y * look.z > 0);
  // One clipping plane in every cutaway (far above the house but in a slice), so a change of cutaway links no new programs.
  if (renderer) renderer.clippingPlanes = [new THREE.Plane(new THREE.Vector3(0, -1, 0), cut.cutaway === "slice" ? cut_height(view, cut.slice) : 1e4)];
}

/** Whether an object and all that hold it are shown. */
export function shown(obj: THREE.Object3D): boolean {
  for (let o: THREE.Object3D | null = obj; o; o = o.parent) if (!o.visible) return false;
  return true;
}

/** The box of what the cutaway leaves visible, for framing. */
export function visible_box(view: SceneView, plan: HousePlan, cut: CutOptions): THREE.Box3 {
  const box = new THREE.Box3();
  const top = cut.cutaway === "dollhouse" && cut.floor >= 0 ? cut.floor : Infinity;
  for (const r of plan.rooms) {
    if (r.floor > top) continue;
    const x0 = r.x - plan.grid.cols / 2;
    const z0 = r.y - plan.grid.rows / 2;
    const base = r.floor === 0 ? 0 : floor_base(plan, r.floor);
    const hi = has_walls(r) ? floor_base(plan, r.floor + 1) : floor_base(plan, r.floor) + SLAB;
    box.expandByPoint(new THREE.Vector3(x0, base, z0)).expandByPoint(new THREE.Vector3(x0 + r.w, hi, z0 + r.h));
  }
  if (box.isEmpty()) box.set(new THREE.Vector3(-2, 0, -2), new THREE.Vector3(2, 1, 2));
  if (cut.cutaway === "whole" || (cut.cutaway === "slice" && top === Infinity)) box.max.y = Math.max(box.max.y, view.totalHeight);
  if (cut.cutaway === "slice") box.max.y = Math.min(box.max.y, cut_height(view, cut.slice));
  return box;
}

const v3 = (v: THREE.Vector3): V3 => ({ x: v.x, y: v.y, z: v.z });

/** Places a camera on the default direction so the box fills the frame. */
export function fit_camera(camera: THREE.PerspectiveCamera, box: THREE.Box3, front: { x: number; y: number }, frame: SafeFrame, dir?: V3): { target: THREE.Vector3; distance: number } {
  const d = dir ?? view_direction(front);
  const fit = fit_box(v3(box.min), v3(box.max), d, camera.fov, camera.aspect, frame);
  const target = new THREE.Vector3(fit.target.x, fit.target.y, fit.target.z);
  camera.position.set(target.x + d.x * fit.distance, target.y + d.y * fit.distance, target.z + d.z * fit.distance);
  camera.lookAt(target);
  camera.updateProjectionMatrix();
  return { target, distance: fit.distance };
}

// ---- offscreen views ----

export interface OffscreenOptions {
  background: string | "daylight";
  width: number;
  height: number;
  cutaway: Cutaway;
  slice: number;
  floor: number;
  frame: "square" | "wide";
  /** A turning clip: the camera goes round the house. */
  turn?: boolean;
}

export interface OffscreenView {
  draw: (turn: number) => HTMLCanvasElement;
  room_labels: (turn: number) => { id: string; text: string; x: number; y: number }[];
  dispose: () => void;
}

/** A view drawn frame by frame for exports: the share look, no labels, no staff figures. */
export function offscreen_view(plan: HousePlan, options: OffscreenOptions): OffscreenView {
  const renderer = new THREE.WebGLRenderer({ antialias: true, preserveDrawingBuffer: true, alpha: false });
  renderer.setPixelRatio(1);
  renderer.setSize(options.width, options.height, false);
  renderer.shadowMap.enabled = true;
  renderer.shadowMap.type = THREE.PCFShadowMap;
  renderer.outputColorSpace = THREE.SRGBColorSpace;
  const view = new_view();
  build_scene(view, plan, []);
  const camera = new THREE.PerspectiveCamera(FOV, options.width / options.height, 0.1, 500);
  const cut: CutOptions = { cutaway: options.cutaway, slice: options.slice, floor: options.floor };
  const box = visible_box(view, plan, cut);
  const frame = FRAMES[options.frame];
  const base = view_direction(view.front);
  const baseAngle = Math.atan2(base.x, base.z);
  const dirAt = (turn: number): V3 => {
    const a = baseAngle + turn * Math.PI * 2;
    const flat = Math.hypot(base.x, base.z);
    return { x: Math.sin(a) * flat, y: base.y, z: Math.cos(a) * flat };
  };
  const fit = fit_camera(camera, box, view.front, frame);
  const distance = options.turn ? turning_distance(v3(box.min), v3(box.max), dirAt, camera.fov, camera.aspect, frame, v3(fit.target), fit.distance) : fit.distance;
  const place = (turn: number) => {
    const d = dirAt(turn);
    camera.position.set(fit.target.x + d.x * distance, fit.target.y + d.y * distance, fit.target.z + d.z * distance);
    camera.lookAt(fit.target);
    apply_look(view, plan, renderer, { look: "share", background: options.background, viewAngle: Math.atan2(d.x, d.z) }, 1024);
    for (const l of view.lights.children) {
      const s = (l as THREE.DirectionalLight).shadow;
      if (s) {
        s.radius = 3;
        s.intensity = 0.8;
      }
    }
    apply_cutaway(view, renderer, cut, camera, fit.target);
  };
  return {
    draw(turn) {
      place(turn);
      renderer.render(view.scene, camera);
      return renderer.domElement;
    },
    room_labels(turn) {
      place(turn);
      return export_labels(view, plan, camera, cut);
    },
    dispose() {
      dispose_view(view);
      renderer.dispose();
      renderer.forceContextLoss();
    },
  };
}

/** Room labels an export may show: the room's floor shown, part of its slab seen past the walls, its centre in frame. */
function export_labels(view: SceneView, plan: HousePlan, camera: THREE.PerspectiveCamera, cut: CutOptions) {
  camera.updateMatrixWorld();
  const ray = new THREE.Raycaster();
  const blockers: THREE.Object3D[] = [];
  for (const w of view.outsideWalls) if (shown(w.mesh)) blockers.push(w.mesh);
  const out: { id: string; text: string; x: number; y: number }[] = [];
  const top = cut.cutaway === "dollhouse" && cut.floor >= 0 ? cut.floor : Infinity;
  for (const l of view.labels as LabelAnchor[]) {
    if (l.kind !== "room" || l.floor > top) continue;
    const room = plan.rooms.find((r) => r.id === l.id);
    if (!room) continue;
    const centre = l.at.clone().project(camera);
    if (Math.abs(centre.x) > 1 || Math.abs(centre.y) > 1) continue;
    let seen = false;
    for (const fx of [0.15, 0.5, 0.85]) {
      for (const fz of [0.15, 0.5, 0.85]) {
        const p = new THREE.Vector3(room.x - plan.grid.cols / 2 + room.w * fx, l.at.y, room.y - plan.grid.rows / 2 + room.h * fz);
        const to = p.clone().sub(camera.position);
        const dist = to.length();
        ray.set(camera.position, to.normalize());
        ray.far = dist - 0.3;
        if (ray.intersectObjects(blockers, true).length === 0) seen = true;
        if (seen) break;
      }
      if (seen) break;
    }
    if (seen) out.push({ id: l.id, text: l.text, x: centre.x, y: centre.y });
  }
  return out;
}

// ---- layout previews ----

const previews = new Map<string, Promise<string>>();
let queue: Promise<unknown> = Promise.resolve();

/** A rendered picture of a plan (cached per plan, size and background), as a PNG data URL; "" when it cannot be drawn. */
export function layout_preview(plan: HousePlan, width: number, height: number, background: string): Promise<string> {
  const key = `${JSON.stringify(plan)}|${width}|${height}|${background}`;
  let hit = previews.get(key);
  if (!hit) {
    // One at a time, each in a task of its own, so the page answers between them.
    hit = queue.then(
      () =>
        new Promise<string>((resolve) =>
          setTimeout(() => {
            try {
              resolve(draw_preview(plan, width, height, background));
            } catch (e) {
              console.error(`A layout preview was not drawn: ${e instanceof Error ? e.message : String(e)}`);
              resolve("");
            }
          }, 0),
        ),
    );
    queue = hit;
    previews.set(key, hit);
  }
  return hit;
}

// One renderer draws every preview, so its compiled shaders serve them all.
let previewRenderer: THREE.WebGLRenderer | null = null;

function draw_preview(plan: HousePlan, width: number, height: number, background: string): string {
  // Small pictures: drawn without shadows or smoothing, which cost most of a preview's time on a software renderer.
  previewRenderer ??= new THREE.WebGLRenderer({ antialias: false, preserveDrawingBuffer: true });
  const renderer = previewRenderer;
  const view = new_view();
  try {
    renderer.setPixelRatio(1);
    renderer.setSize(width, height, false);
    renderer.shadowMap.enabled = false;
    renderer.outputColorSpace = THREE.SRGBColorSpace;
    build_scene(view, plan, []);
    apply_look(view, plan, renderer, { look: "live", background }, 1024);
    const walled = plan.rooms.filter(has_walls);
    const list = walled.length ? walled : plan.rooms;
    const x0 = Math.min(...list.map((r) => r.x)), x1 = Math.max(...list.map((r) => r.x + r.w));
    const y0 = Math.min(...list.map((r) => r.y)), y1 = Math.max(...list.map((r) => r.y + r.h));
    const target = new THREE.Vector3((x0 + x1) / 2 - plan.grid.cols / 2, 0.38 * view.totalHeight, (y0 + y1) / 2 - plan.grid.rows / 2);
    const distance = ((0.5 * Math.hypot(x1 - x0, y1 - y0, view.totalHeight) + 2.5) / Math.sin((20 * Math.PI) / 180)) * 0.92;
    const a = (-38 * Math.PI) / 180;
    const e = (27 * Math.PI) / 180;
    // On the plan's own axes: azimuth 0 looks from +z (the plan's bottom edge).
    const camera = new THREE.PerspectiveCamera(40, width / height, 0.1, 500);
    camera.position.set(target.x + Math.sin(a) * Math.cos(e) * distance, target.y + Math.sin(e) * distance, target.z + Math.cos(a) * Math.cos(e) * distance);
    camera.lookAt(target);
    apply_cutaway(view, renderer, { cutaway: "whole", slice: 1, floor: -1 }, camera, target);
    renderer.render(view.scene, camera);
    return renderer.domElement.toDataURL("image/png");
  } finally {
    dispose_view(view);
  }
}
