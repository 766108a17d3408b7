// The benchmark's page side: served by Vite's dev server, or built as the page is.
/* eslint-disable */
// @ts-nocheck
import * as THREE from "three";
import * as scene from "../src/house/scene";
import * as layouts from "../src/house/layouts";
import * as views from "../src/house/views";

export async function run() {
    const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
    const time = (fn, n) => {
      const xs = [];
      for (let i = 0; i < n; i++) {
        const t = performance.now();
        fn();
        xs.push(performance.now() - t);
      }
      return { median: median(xs), min: Math.min(...xs), max: Math.max(...xs) };
    };
    const two = layouts.layout_for("two-storey").plan;
    const view = scene.new_view();
    scene.build_scene(view, two, []);
    const twoMs = time(() => scene.build_scene(view, two, []), 15);
    // 64 by 64 tiles, 300 rooms of 2 by 2 over five floors, devices and staff placed.
    const rooms = [];
    const kinds = ["living", "kitchen", "bedroom", "office", "bathroom", "hall"];
    for (let f = 0; f < 5; f++)
      for (let k = 0; k < 60; k++) rooms.push({ id: `r${f}-${k}`, name: `Room ${f}-${k}`, kind: kinds[k % 6], x: 2 + (k % 10) * 6, y: 2 + Math.floor(k / 10) * 10, w: 5, h: 8, floor: f, floorColor: "#b9834e", wallColor: "#efe4d0" });
    const big = { ...two, grid: { cols: 64, rows: 64 }, floors: 5, rooms, stairs: [], features: [], devices: rooms.slice(0, 100).map((r, i) => ({ id: `d${i}`, name: `D${i}`, kind: "light", roomId: r.id })), vehicles: [] };
    const bigView = scene.new_view();
    let t = performance.now();
    scene.build_scene(bigView, big, []);
    const bigFirst = performance.now() - t;
    const bigMs = time(() => scene.build_scene(bigView, big, []), 9);
    t = performance.now();
    await views.layout_preview(layouts.layout_for("single").plan, 460, 260, "#1c1f26");
    const firstPreview = performance.now() - t;
    t = performance.now();
    await views.layout_preview(layouts.layout_for("two-storey").plan, 460, 260, "#1c1f26");
    const secondPreview = performance.now() - t;
    // The live look at the stage's size: frames of the two-storey layout turning.
    const renderer = new THREE.WebGLRenderer({ antialias: true, powerPreference: "low-power" });
    renderer.setSize(960, 560, false);
    renderer.shadowMap.enabled = true;
    renderer.shadowMap.type = THREE.PCFShadowMap;
    document.body.append(renderer.domElement);
    scene.apply_look(view, two, renderer, { look: "live", background: "#1c1f26" });
    const camera = new THREE.PerspectiveCamera(32, 960 / 560, 0.1, 500);
    const box = views.visible_box(view, two, { cutaway: "dollhouse", slice: 0.55, floor: -1 });
    const fit = views.fit_camera(camera, box, view.front, { x: 0.82, y: 0.66, offset: -0.08 });
    const frames = [];
    for (let i = 0; i < 40; i++) {
      const a = i * 0.05;
      camera.position.set(fit.target.x + Math.sin(a) * fit.distance * 0.6, fit.target.y + fit.distance * 0.59, fit.target.z + Math.cos(a) * fit.distance * 0.6);
      camera.lookAt(fit.target);
      views.apply_cutaway(view, renderer, { cutaway: "dollhouse", slice: 0.55, floor: -1 }, camera, fit.target);
      const s = performance.now();
      renderer.render(view.scene, camera);
      renderer.getContext().finish();
      frames.push(performance.now() - s);
    }
    let meshes = 0;
    view.scene.traverse((o) => (meshes += o.isMesh ? 1 : 0));
    return { two: twoMs, big: bigMs, bigFirst, firstPreview, secondPreview, frame: median(frames.slice(5)), meshes, calls: renderer.info.render.calls };
}
