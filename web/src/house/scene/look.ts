// The light, tone and background of the two looks: the live stage's and the
// share look of exports and light pages.

import * as THREE from "three";
import type { HousePlan } from "../plan/kinds";
import { has_walls } from "../plan/derive";
import { luminance, mix } from "./textures";
import { bounds, type Look } from "./base";
import type { SceneView } from "./build";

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

/**
 * Sets the renderer's tone and the view's lights and background for a look.
 * The lights, their shadow maps and the background are made again only when
 * the look, the background or the sizes change; the share look's sun follows
 * the view direction by moving the lights it has.
 */
export function apply_look(view: SceneView, plan: HousePlan, renderer: THREE.WebGLRenderer | null, options: LookOptions, shadowMap = 2048): void {
  const share = options.look === "share";
  if (renderer) {
    renderer.toneMapping = share ? THREE.NeutralToneMapping : THREE.ACESFilmicToneMapping;
    renderer.toneMappingExposure = share ? 1.15 : 1.05;
  }
  const span = Math.max(12, 0.85 * scene_size(plan)) / 2;
  const look = JSON.stringify([options.look, options.background, shadowMap, span]);
  if (look !== view.look) {
    view.look = look;
    for (const child of [...view.lights.children]) {
      view.lights.remove(child);
      (child as THREE.DirectionalLight).shadow?.map?.dispose();
      (child as THREE.Light).dispose?.();
    }
    const sky = new THREE.HemisphereLight(share ? "#f2f6ff" : "#fff0dd", share ? "#8c7d68" : "#6b5540", share ? 1.0 : 0.5);
    const key = new THREE.DirectionalLight(share ? "#fff1e0" : "#ffe0b8", share ? 1.8 : 0.85);
    const fill = new THREE.DirectionalLight("#c6d8ff", share ? 0.3 : 0.15);
    key.castShadow = true;
    key.shadow.mapSize.set(shadowMap, shadowMap);
    key.shadow.normalBias = 0.06;
    Object.assign(key.shadow.camera, { left: -span, right: span, top: span, bottom: -span, near: 0.5, far: 120 });
    key.shadow.camera.updateProjectionMatrix();
    view.lights.add(sky, key, fill);
    if (view.scene.background instanceof THREE.Texture) view.scene.background.dispose();
    view.scene.background = background_texture(options.background);
  }
  const [, key, fill] = view.lights.children as [THREE.HemisphereLight, THREE.DirectionalLight, THREE.DirectionalLight];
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
}
