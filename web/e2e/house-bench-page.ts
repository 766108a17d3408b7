// The benchmark's page side, built as the page is: the house scene and, beside
// it in the same page and renderer settings, a bare three.js scene drawing the
// same boxes (each mesh's own geometry, one plain material, the same lights and
// shadow), both at the stage's size with every frame synced.
/* eslint-disable */
// @ts-nocheck
import * as THREE from "three";
import * as scene from "../src/house/scene/scene";
import * as layouts from "../src/house/plan/layouts";
import * as views from "../src/house/scene/views";

const W = 960;
const H = 560;
const CUT = { cutaway: "dollhouse", slice: 0.55, floor: -1 };
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

/** 64 by 64 tiles, 300 rooms of 5 by 8 over five floors, devices placed. */
function bigPlan(two) {
  const rooms = [];
  const kinds = ["living", "kitchen", "bedroom", "office", "bathroom", "hall"];
  for (let f = 0; f < 5; f++)
    for (let k = 0; k < 60; k++) rooms.push({ id: `r${f}-${k}`, name: `Room ${f}-${k}`, kind: kinds[k % 6], x: 2 + (k % 10) * 6, y: 2 + Math.floor(k / 10) * 10, w: 5, h: 8, floor: f, floorColor: "#b9834e", wallColor: "#efe4d0" });
  return { ...two, grid: { cols: 64, rows: 64 }, floors: 5, rooms, stairs: [], features: [], devices: rooms.slice(0, 100).map((r, i) => ({ id: `d${i}`, name: `D${i}`, kind: "light", roomId: r.id })), vehicles: [] };
}

function newRenderer() {
  const renderer = new THREE.WebGLRenderer({ antialias: true, powerPreference: "low-power" });
  renderer.setSize(W, H, false);
  renderer.shadowMap.enabled = true;
  renderer.shadowMap.type = THREE.PCFShadowMap;
  renderer.outputColorSpace = THREE.SRGBColorSpace;
  document.body.append(renderer.domElement);
  return renderer;
}

/** A frame drawn and waited for: one pixel read back holds until the drawing is done. */
function frame(renderer, world, camera) {
  const t = performance.now();
  renderer.render(world, camera);
  const gl = renderer.getContext();
  gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, new Uint8Array(4));
  return performance.now() - t;
}

function orbit(fit, camera, i) {
  const a = i * 0.05;
  camera.position.set(fit.target.x + Math.sin(a) * fit.distance * 0.6, fit.target.y + fit.distance * 0.59, fit.target.z + Math.cos(a) * fit.distance * 0.6);
  camera.lookAt(fit.target);
  camera.updateMatrixWorld();
}

/** Frames turning round the house (its cutaway following the camera), drawn into `world` by `drawer`: the median frame, and the draw calls and meshes of the last. */
function orbiting(view, fit, camera, renderer, world, shown, drawer = renderer) {
  const frames = [];
  let meshes = 0;
  for (let i = 0; i < 24; i++) {
    orbit(fit, camera, i);
    views.apply_cutaway(view, renderer, CUT, camera, fit.target);
    meshes = shown();
    frames.push(frame(drawer, world, camera));
  }
  return { frame: median(frames.slice(3)), calls: drawer.info.render.calls, meshes };
}

/** The bare page: every mesh the scene draws at its place, its own geometry, one plain material, the same lights. */
function bareScene(view) {
  const world = new THREE.Scene();
  world.background = new THREE.Color("#1c1f26");
  for (const l of view.lights.children) world.add(l.clone());
  const material = new THREE.MeshStandardMaterial({ color: "#b9b7b0", roughness: 0.95, metalness: 0 });
  view.scene.updateMatrixWorld(true);
  const pairs = [];
  view.scene.traverse((o) => {
    if (!o.isMesh) return;
    const m = new THREE.Mesh(o.geometry, material);
    m.matrixAutoUpdate = false;
    m.matrix.copy(o.matrixWorld);
    m.castShadow = o.castShadow;
    m.receiveShadow = o.receiveShadow;
    world.add(m);
    pairs.push([m, o]);
  });
  /** Shows what the house shows (its cutaway follows the camera). */
  const follow = () => {
    let meshes = 0;
    for (const [m, o] of pairs) meshes += (m.visible = views.shown(o)) ? 1 : 0;
    return meshes;
  };
  return { world, follow };
}

/** One plan's figures: the first frame, orbiting frames and edits, on the house scene and on the bare page. */
function measure(plan, edits) {
  const renderer = newRenderer();
  const camera = new THREE.PerspectiveCamera(32, W / H, 0.1, 500);
  let t = performance.now();
  const view = scene.new_view();
  scene.build_scene(view, plan, []);
  scene.apply_look(view, plan, renderer, { look: "live", background: "#1c1f26" });
  const built = performance.now() - t;
  const box = views.visible_box(view, plan, CUT);
  const fit = views.fit_camera(camera, box, view.front, { x: 0.82, y: 0.66, offset: -0.08 });
  orbit(fit, camera, 0);
  views.apply_cutaway(view, renderer, CUT, camera, fit.target);
  frame(renderer, view.scene, camera);
  const first = performance.now() - t;
  const programs = renderer.info.programs.length;
  const house = orbiting(view, fit, camera, renderer, view.scene, () => {
    let meshes = 0;
    view.scene.traverseVisible((o) => (meshes += o.isMesh ? 1 : 0));
    return meshes;
  });
  // Edits, each applied to the plan the last left: the rebuild, and the next frame against the frame before it (same camera).
  orbit(fit, camera, 0);
  views.apply_cutaway(view, renderer, CUT, camera, fit.target);
  const edited = {};
  let current = plan;
  for (const [name, edit] of Object.entries(edits)) {
    const builds = [];
    const frames = [];
    let programs = 0;
    for (let k = 0; k < 7; k++) {
      const before = frame(renderer, view.scene, camera);
      const linked = new Set(renderer.info.programs);
      current = edit(current, k);
      const s = performance.now();
      scene.build_scene(view, current, []);
      scene.apply_look(view, current, renderer, { look: "live", background: "#1c1f26" });
      views.apply_cutaway(view, renderer, CUT, camera, fit.target);
      builds.push(performance.now() - s);
      frames.push(frame(renderer, view.scene, camera) - before);
      programs += renderer.info.programs.filter((program) => !linked.has(program)).length;
    }
    edited[name] = { build: median(builds), frame: median(frames), total: median(builds.map((b, i) => b + frames[i])), programs };
  }
  scene.build_scene(view, plan, []);
  views.apply_cutaway(view, renderer, CUT, camera, fit.target);
  // The bare page, in a renderer of its own.
  const bareRenderer = newRenderer();
  bareRenderer.toneMapping = renderer.toneMapping;
  bareRenderer.toneMappingExposure = renderer.toneMappingExposure;
  t = performance.now();
  const bare = bareScene(view);
  orbit(fit, camera, 0);
  views.apply_cutaway(view, renderer, CUT, camera, fit.target);
  bare.follow();
  frame(bareRenderer, bare.world, camera);
  const bareFirst = performance.now() - t;
  const barePrograms = bareRenderer.info.programs.length;
  const bareOrbit = orbiting(view, fit, camera, renderer, bare.world, bare.follow, bareRenderer);
  scene.dispose_view(view);
  for (const r of [renderer, bareRenderer]) {
    r.dispose();
    r.forceContextLoss();
    r.domElement.remove();
  }
  return { first, built, programs, ...house, edited, bare: { first: bareFirst, programs: barePrograms, ...bareOrbit } };
}

/** The edits a household makes: a letter typed into a name, a wall colour, a room moved a tile and back. */
function editsOf(index) {
  const room = (plan, change) => ({ ...plan, rooms: plan.rooms.map((r, i) => (i === index ? { ...r, ...change(r) } : r)) });
  return {
    "a letter typed into a room's name": (plan) => room(plan, (r) => ({ name: `${r.name}a` })),
    "a room's wall colour": (plan, k) => room(plan, () => ({ wallColor: ["#d9c7a8", "#efe4d0"][k % 2] })),
    "a room moved a tile": (plan, k) => room(plan, (r) => ({ x: r.x + (k % 2 ? -1 : 1) })),
  };
}

export async function run() {
  const two = layouts.layout_for("two-storey").plan;
  const out = { two: measure(two, editsOf(1)), big: measure(bigPlan(two), editsOf(150)) };
  let t = performance.now();
  await views.layout_preview(layouts.layout_for("single").plan, 460, 260, "#1c1f26");
  out.firstPreview = performance.now() - t;
  t = performance.now();
  await views.layout_preview(layouts.layout_for("two-storey").plan, 460, 260, "#1c1f26");
  out.secondPreview = performance.now() - t;
  return out;
}
