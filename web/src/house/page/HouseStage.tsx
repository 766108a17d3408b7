// The live 3D view of the House page: orbit controls, cutaways, picking and
// hover tips, the gold selection, HTML labels, the raising animation and the
// wall tool's overlay.

import { useEffect, useMemo, useRef, useState } from "react";
import * as THREE from "three";
import { OrbitControls } from "three/examples/jsm/controls/OrbitControls.js";
import type { HousePlan } from "../plan/kinds";
import { has_walls } from "../plan/derive";
import { FOV, FRAMES, place_labels, RAISE_FLOOR_MS, RAISE_GROW_MS, RAISE_TAIL_MS, raise_ms, reduce_motion, plan_shift, view_direction, type LabelInput } from "../scene/framing";
import { apply_look, build_scene, dispose_view, floor_base, GOLD, look_for, name_hue, new_view, STOREY, type Pickable, type SceneView } from "../scene/scene";
import { apply_cutaway, fit_camera, shown, visible_box, type Cutaway } from "../scene/views";
import { stage_description, type StaffEntry } from "./steps";

export interface Selection {
  kind: Pickable["kind"];
  id: string;
}

/** A mark the wall tool asks the stage to draw, in tile units of the edited floor. */
export type WallGuide =
  | { kind: "bar"; x0: number; y0: number; x1: number; y1: number; gold?: boolean; outline?: boolean }
  | { kind: "dot"; x: number; y: number }
  | { kind: "ring"; x: number; y: number }
  | { kind: "label"; x: number; y: number; text: string };

export interface WallToolProps {
  floor: number;
  guides: readonly WallGuide[];
  /** The point under the pointer (tiles, to 1/20), whether it was a click, and whether Command (Control) was held. */
  onPointer: (point: { x: number; y: number } | null, click: boolean, command?: boolean) => void;
  /**
   * A drag on the floor plane, more than 5 pixels from the press: in progress (done false: each move, and Control
   * pressed or released meanwhile) and at its release (done true), with Command held or not.
   */
  onDrag?: (from: { x: number; y: number }, to: { x: number; y: number }, command: boolean, done: boolean) => void;
}

export interface HouseStageProps {
  plan: HousePlan;
  staff: readonly StaffEntry[];
  selection: Selection | null;
  onSelect: (selection: Selection | null) => void;
  cutaway: Cutaway;
  slice: number;
  floor: number;
  spin: boolean;
  labels: { rooms: boolean; staff: boolean };
  background: string;
  fitKey: number;
  frozen: boolean;
  revealKey: number;
  onGround?: ((point: { x: number; y: number }) => void) | null;
  wallTool?: WallToolProps | null;
}


const easeOut = (t: number) => 1 - Math.pow(1 - t, 3);
const easeInOut = (t: number) => (t < 0.5 ? 4 * t * t * t : 1 - Math.pow(-2 * t + 2, 3) / 2);

interface Live {
  renderer: THREE.WebGLRenderer;
  camera: THREE.PerspectiveCamera;
  controls: OrbitControls;
  view: SceneView;
  overlay: THREE.Group;
  marks: THREE.Group;
  moved: boolean;
  fitted: number;
  raise: { start: number; from: THREE.Vector3; to: THREE.Vector3; target: THREE.Vector3 } | null;
  plan: HousePlan | null;
  /** Something changed since the last frame drawn. */
  dirty: boolean;
  lastProps: HouseStageProps | null;
  labelOffsets: Map<string, number>;
  frameTimes: number[];
}

export function HouseStage(props: HouseStageProps) {
  const host = useRef<HTMLDivElement>(null);
  const labelLayer = useRef<HTMLDivElement>(null);
  const live = useRef<Live | null>(null);
  const latest = useRef(props);
  latest.current = props;
  const [failed, setFailed] = useState(false);
  const [tip, setTip] = useState<{ text: string; x: number; y: number } | null>(null);
  const [raising, setRaising] = useState(false);
  const description = useMemo(() => stage_description(props.plan, props.staff), [props.plan, props.staff]);

  // The renderer, camera and controls live as long as the stage.
  useEffect(() => {
    const el = host.current;
    if (!el) return;
    let renderer: THREE.WebGLRenderer;
    try {
      renderer = new THREE.WebGLRenderer({ antialias: true, powerPreference: "low-power", preserveDrawingBuffer: true });
    } catch (e) {
      console.error(`The 3D view did not start: ${e instanceof Error ? e.message : String(e)}`);
      setFailed(true);
      return;
    }
    renderer.setPixelRatio(Math.min(2, window.devicePixelRatio || 1));
    renderer.shadowMap.enabled = true;
    renderer.shadowMap.type = THREE.PCFShadowMap;
    renderer.outputColorSpace = THREE.SRGBColorSpace;
    renderer.domElement.className = "house-canvas";
    el.prepend(renderer.domElement);
    const camera = new THREE.PerspectiveCamera(FOV, 1, 0.1, 500);
    const controls = new OrbitControls(camera, renderer.domElement);
    const still = reduce_motion();
    controls.enableDamping = !still;
    controls.dampingFactor = 0.08;
    controls.minDistance = 4;
    controls.maxDistance = 80;
    controls.minPolarAngle = 0.12;
    controls.maxPolarAngle = Math.PI / 2 - 0.05;
    controls.screenSpacePanning = true;
    controls.autoRotateSpeed = 0.8;
    const view = new_view();
    const overlay = new THREE.Group();
    const marks = new THREE.Group();
    view.scene.add(overlay, marks);
    const state: Live = { renderer, camera, controls, view, overlay, marks, moved: false, fitted: 0, raise: null, plan: null, dirty: true, lastProps: null, labelOffsets: new Map(), frameTimes: [] };
    live.current = state;
    controls.addEventListener("start", () => (state.moved = true));
    controls.addEventListener("change", () => (state.dirty = true));

    const resize = () => {
      const w = Math.max(1, el.clientWidth);
      const h = Math.max(1, el.clientHeight);
      renderer.setSize(w, h, false);
      camera.aspect = w / h;
      camera.updateProjectionMatrix();
      if (!state.moved) refit(state);
      state.dirty = true;
    };
    const observer = new ResizeObserver(resize);
    observer.observe(el);
    resize();

    let frame = 0;
    let last = performance.now();
    const tick = () => {
      frame = requestAnimationFrame(tick);
      const now = performance.now();
      state.frameTimes.push(now - last);
      if (state.frameTimes.length > 240) state.frameTimes.shift();
      last = now;
      render(state, now);
    };
    frame = requestAnimationFrame(tick);
    (el as HTMLElement & { houseFrames?: () => number[] }).houseFrames = () => [...state.frameTimes];
    // What drawing takes: the programs linked so far and the draw calls of the last frame.
    (el as HTMLElement & { houseDrawing?: () => { programs: number; calls: number } }).houseDrawing = () => ({ programs: renderer.info.programs?.length ?? 0, calls: renderer.info.render.calls });
    return () => {
      cancelAnimationFrame(frame);
      observer.disconnect();
      controls.dispose();
      dispose_view(view);
      renderer.dispose();
      renderer.domElement.remove();
      live.current = null;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  function refit(state: Live) {
    const p = latest.current;
    if (!state.plan) return;
    const fit = fit_camera(state.camera, visible_box(state.view, p.plan, p), state.view.front, FRAMES.live);
    state.controls.target.copy(fit.target);
    state.controls.maxDistance = Math.max(30, 2.5 * fit.distance);
    state.controls.update();
    state.fitted = fit.distance;
  }

  function render(state: Live, now: number) {
    const p = latest.current;
    if (p !== state.lastProps) {
      state.lastProps = p;
      state.dirty = true;
    }
    const { camera, controls, renderer, view } = state;
    const still = reduce_motion();
    controls.enabled = !p.frozen && !state.raise;
    controls.autoRotate = p.spin && !p.frozen && !still && !state.raise;
    if (state.raise) {
      const t = now - state.raise.start;
      const total = raise_ms(p.plan.floors);
      view.floors.forEach((g, k) => {
        const s = easeOut(Math.min(1, Math.max(0, (t - k * RAISE_FLOOR_MS) / RAISE_GROW_MS)));
        const base = floor_base(p.plan, k);
        g.scale.y = Math.max(0.001, s);
        g.position.y = base * (1 - g.scale.y);
      });
      const roofT = easeOut(Math.min(1, Math.max(0, (t - view.floors.length * RAISE_FLOOR_MS) / RAISE_TAIL_MS)));
      view.roofs.scale.setScalar(Math.max(0.001, roofT));
      const k = easeInOut(Math.min(1, t / total));
      const { from, to, target } = state.raise;
      const a = new THREE.Spherical().setFromVector3(from.clone().sub(target));
      const b = new THREE.Spherical().setFromVector3(to.clone().sub(target));
      const s = new THREE.Spherical(a.radius + (b.radius - a.radius) * k, a.phi + (b.phi - a.phi) * k, a.theta + (b.theta - a.theta) * k);
      camera.position.copy(target).add(new THREE.Vector3().setFromSpherical(s));
      camera.lookAt(target);
      if (t >= total) {
        view.floors.forEach((g) => {
          g.scale.y = 1;
          g.position.y = 0;
        });
        view.roofs.scale.setScalar(1);
        state.raise = null;
        setRaising(false);
      }
    } else if (!controls.update() && !state.dirty) return;
    state.dirty = false;
    apply_cutaway(view, renderer, p, camera, controls.target);
    renderer.render(view.scene, camera);
    placeLabels(state);
  }

  function placeLabels(state: Live) {
    const layer = labelLayer.current;
    const p = latest.current;
    if (!layer) return;
    const hide = p.cutaway === "whole" || state.raise !== null;
    const w = state.renderer.domElement.clientWidth;
    const h = state.renderer.domElement.clientHeight;
    const nodes = new Map<string, HTMLElement>();
    for (const n of layer.children) nodes.set((n as HTMLElement).dataset.label ?? "", n as HTMLElement);
    const inputs: LabelInput[] = [];
    const top = p.cutaway === "dollhouse" && p.floor >= 0 ? p.floor : Infinity;
    const cut = p.cutaway === "slice" ? Math.max(0.3, p.slice * state.view.totalHeight) : Infinity;
    for (const l of state.view.labels) {
      const node = nodes.get(`${l.kind}:${l.id}`);
      if (!node) continue;
      const wanted = !hide && (l.kind === "room" ? p.labels.rooms : p.labels.staff) && (p.cutaway !== "dollhouse" || p.floor < 0 || l.floor === p.floor) && l.floor <= top && l.at.y <= cut + 2;
      const v = l.at.clone().project(state.camera);
      if (!wanted || v.z > 1 || Math.abs(v.x) > 1.1 || Math.abs(v.y) > 1.1) {
        node.hidden = true;
        continue;
      }
      node.hidden = false;
      inputs.push({ id: `${l.kind}:${l.id}`, kind: l.kind, x: ((v.x + 1) / 2) * w, y: ((1 - v.y) / 2) * h, w: node.offsetWidth, h: node.offsetHeight, walls: l.walls, area: l.area });
    }
    (p.wallTool?.guides ?? []).filter((g) => g.kind === "label").forEach((g, i) => {
      const node = nodes.get(`wall:${i}`);
      if (!node || g.kind !== "label") return;
      const at = new THREE.Vector3(g.x - p.plan.grid.cols / 2, floor_base(p.plan, p.wallTool!.floor) + 0.4, g.y - p.plan.grid.rows / 2).project(state.camera);
      node.style.transform = `translate(${Math.round(((at.x + 1) / 2) * w)}px, ${Math.round(((1 - at.y) / 2) * h) - 24}px)`;
    });
    const placed = place_labels(inputs, state.labelOffsets);
    placed.forEach((pl, i) => {
      const node = nodes.get(pl.id)!;
      if (pl.offset === null) {
        node.hidden = true;
        state.labelOffsets.delete(pl.id);
        return;
      }
      state.labelOffsets.set(pl.id, pl.offset);
      node.style.transform = `translate(${Math.round(pl.left)}px, ${Math.round(pl.top)}px)`;
      const stem = inputs[i].y - (pl.top + inputs[i].h);
      node.style.setProperty("--stem", `${Math.max(0, stem)}px`);
      node.dataset.below = pl.top > inputs[i].y ? "" : undefined;
      if (pl.top <= inputs[i].y) delete node.dataset.below;
    });
  }

  // The scene follows the plan.
  useEffect(() => {
    const state = live.current;
    if (!state) return;
    const previous = state.plan;
    build_scene(state.view, props.plan, props.staff);
    apply_look(state.view, props.plan, state.renderer, { look: look_for(props.background), background: props.background });
    state.plan = props.plan;
    if (!previous) refit(state);
    else {
      const shift = plan_shift(previous, props.plan);
      if (shift.x || shift.z) {
        const d = new THREE.Vector3(shift.x, 0, shift.z);
        state.camera.position.add(d);
        state.controls.target.add(d);
      }
    }
    highlight(state, latest.current.selection);
    drawWallTool(state);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [props.plan, props.staff, props.background]);

  useEffect(() => {
    const state = live.current;
    if (state) {
      state.moved = false;
      refit(state);
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [props.fitKey, props.cutaway, props.floor]);

  useEffect(() => {
    const state = live.current;
    if (state) highlight(state, props.selection);
  }, [props.selection]);

  useEffect(() => {
    const state = live.current;
    if (state) drawWallTool(state);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [props.wallTool]);

  // The raising animation, when the reveal key changes.
  const firstReveal = useRef(props.revealKey);
  useEffect(() => {
    const state = live.current;
    if (!state || props.revealKey === firstReveal.current || reduce_motion()) return;
    firstReveal.current = props.revealKey;
    refit(state);
    const target = state.controls.target.clone();
    const to = state.camera.position.clone();
    const rel = to.clone().sub(target);
    const s = new THREE.Spherical().setFromVector3(rel);
    s.radius *= 1.3;
    s.theta += 0.7;
    const from = target.clone().add(new THREE.Vector3().setFromSpherical(s));
    state.raise = { start: performance.now(), from, to, target };
    setRaising(true);
  }, [props.revealKey]);

  function highlight(state: Live, sel: Selection | null) {
    state.dirty = true;
    state.marks.clear();
    for (const o of state.view.pickables) {
      const m = o as THREE.Mesh;
      const pick = o.userData.pick as Pickable;
      const on = sel !== null && pick.kind === sel.kind && pick.id === sel.id;
      if (o.userData.plainMaterial && !on) {
        m.material = o.userData.plainMaterial;
        delete o.userData.plainMaterial;
      }
      if (!on || !(m.material instanceof THREE.MeshStandardMaterial)) continue;
      if (!o.userData.plainMaterial) {
        o.userData.plainMaterial = m.material;
        const glow = state.view.materials!.own(m.material);
        glow.emissive = new THREE.Color(GOLD);
        glow.emissiveIntensity = pick.kind === "room" ? 0.35 : pick.kind === "feature" || pick.kind === "steps" ? 0.6 : 0.35;
        m.material = glow;
      }
    }
    if (!sel || sel.kind === "room") return;
    const box = new THREE.Box3();
    for (const o of state.view.pickables) {
      const pick = o.userData.pick as Pickable;
      if (pick.kind === sel.kind && pick.id === sel.id) box.expandByObject(o);
    }
    if (box.isEmpty() || sel.kind === "steps") return;
    const centre = box.getCenter(new THREE.Vector3());
    const ring = new THREE.Mesh(new THREE.RingGeometry(0.45, 0.62, 32), new THREE.MeshBasicMaterial({ color: GOLD, side: THREE.DoubleSide, transparent: true, opacity: sel.kind === "feature" ? 0.4 : 1 }));
    ring.rotation.x = -Math.PI / 2;
    ring.position.set(centre.x, box.min.y + 0.03, centre.z);
    state.marks.add(ring);
  }

  function drawWallTool(state: Live) {
    const tool = latest.current.wallTool;
    const plan = latest.current.plan;
    for (const child of state.overlay.children) (child as THREE.Mesh).geometry?.dispose();
    state.overlay.clear();
    const walls = [...state.view.outsideWalls, ...state.view.innerWalls];
    for (const w of walls) {
      w.mesh.scale.y = 1;
      w.mesh.position.y = 0;
    }
    if (!tool) return;
    const squash = (obj: THREE.Object3D, base: number) => {
      obj.scale.y = 0.3 / (STOREY - 0.22);
      obj.position.y = base * (1 - obj.scale.y);
    };
    const base = floor_base(plan, tool.floor);
    for (const w of walls) if (w.floor === tool.floor) squash(w.mesh, base + 0.22);
    const sx = (x: number) => x - plan.grid.cols / 2;
    const sz = (y: number) => y - plan.grid.rows / 2;
    const y = base + 0.25;
    const lines: number[] = [];
    for (const r of plan.rooms.filter((r) => r.floor === tool.floor && has_walls(r))) {
      for (let x = r.x + 1; x < r.x + r.w; x++) lines.push(sx(x), y, sz(r.y), sx(x), y, sz(r.y + r.h));
      for (let z = r.y + 1; z < r.y + r.h; z++) lines.push(sx(r.x), y, sz(z), sx(r.x + r.w), y, sz(z));
    }
    const grid = new THREE.BufferGeometry();
    grid.setAttribute("position", new THREE.Float32BufferAttribute(lines, 3));
    state.overlay.add(new THREE.LineSegments(grid, new THREE.LineBasicMaterial({ color: "#ffffff", transparent: true, opacity: 0.3 })));
    const dashes: number[] = [];
    for (const o of plan.openWalls ?? []) {
      if (o.floor !== tool.floor) continue;
      for (let k = 0; k < o.len; k++) {
        const a = o.dir === "h" ? [sx(o.x + k + 0.2), sz(o.y), sx(o.x + k + 0.8), sz(o.y)] : [sx(o.x), sz(o.y + k + 0.2), sx(o.x), sz(o.y + k + 0.8)];
        dashes.push(a[0], y + 0.02, a[1], a[2], y + 0.02, a[3]);
      }
    }
    const dash = new THREE.BufferGeometry();
    dash.setAttribute("position", new THREE.Float32BufferAttribute(dashes, 3));
    state.overlay.add(new THREE.LineSegments(dash, new THREE.LineBasicMaterial({ color: "#ffffff" })));
    for (const g of tool.guides) {
      if (g.kind === "bar") {
        const len = Math.hypot(g.x1 - g.x0, g.y1 - g.y0);
        const bar = new THREE.Mesh(new THREE.BoxGeometry(len, 0.3, 0.2), new THREE.MeshBasicMaterial({ color: g.gold ? GOLD : "#ffffff", wireframe: g.outline === true }));
        bar.position.set(sx((g.x0 + g.x1) / 2), base + 0.15, sz((g.y0 + g.y1) / 2));
        bar.rotation.y = -Math.atan2(g.y1 - g.y0, g.x1 - g.x0);
        state.overlay.add(bar);
      } else if (g.kind === "dot" || g.kind === "ring") {
        const geo = g.kind === "dot" ? new THREE.CircleGeometry(0.18, 20) : new THREE.RingGeometry(0.2, 0.28, 24);
        const m = new THREE.Mesh(geo, new THREE.MeshBasicMaterial({ color: g.kind === "dot" ? GOLD : "#ffffff", side: THREE.DoubleSide }));
        m.rotation.x = -Math.PI / 2;
        m.position.set(sx(g.x), y + 0.04, sz(g.y));
        state.overlay.add(m);
      }
    }
  }

  // Where a point of the plan (in tiles, on the edited floor's plane, or `up` above it) shows in the window,
  // for the keyboard-free checks of the stage (the end-to-end cases click through it).
  useEffect(() => {
    const el = host.current as (HTMLDivElement & { tileToScreen?: (x: number, y: number, up?: number) => { x: number; y: number } | null }) | null;
    if (!el) return;
    el.tileToScreen = (x, y, up = 0) => {
      const state = live.current;
      if (!state) return null;
      const p = latest.current;
      const base = (p.wallTool ? floor_base(p.plan, p.wallTool.floor) + 0.25 : 0) + up;
      const v = new THREE.Vector3(x - p.plan.grid.cols / 2, base, y - p.plan.grid.rows / 2).project(state.camera);
      const rect = state.renderer.domElement.getBoundingClientRect();
      return { x: rect.left + ((v.x + 1) / 2) * rect.width, y: rect.top + ((1 - v.y) / 2) * rect.height };
    };
    return () => {
      delete el.tileToScreen;
    };
  }, []);

  // Picking, hover and the wall tool's pointer.
  const down = useRef<{ x: number; y: number; button: number } | null>(null);
  function hit(e: React.PointerEvent): { pick: Pickable | null; ground: THREE.Vector3 | null } {
    const state = live.current;
    if (!state) return { pick: null, ground: null };
    const rect = state.renderer.domElement.getBoundingClientRect();
    const ndc = new THREE.Vector2(((e.clientX - rect.left) / rect.width) * 2 - 1, -((e.clientY - rect.top) / rect.height) * 2 + 1);
    const ray = new THREE.Raycaster();
    ray.setFromCamera(ndc, state.camera);
    const p = latest.current;
    const cut = p.cutaway === "slice" ? Math.max(0.3, p.slice * state.view.totalHeight) : Infinity;
    const hits = ray.intersectObjects(state.view.pickables.filter(shown), false).filter((h) => h.point.y <= cut);
    const plane = new THREE.Plane(new THREE.Vector3(0, 1, 0), -(p.wallTool ? floor_base(p.plan, p.wallTool.floor) + 0.25 : 0));
    const ground = ray.ray.intersectPlane(plane, new THREE.Vector3());
    return { pick: (hits[0]?.object.userData.pick as Pickable | undefined) ?? null, ground };
  }

  const fine = (g: THREE.Vector3) => {
    const p = latest.current;
    return { x: Math.round((g.x + p.plan.grid.cols / 2) * 20) / 20, y: Math.round((g.z + p.plan.grid.rows / 2) * 20) / 20 };
  };
  const pressedAt = useRef<{ x: number; y: number } | null>(null);
  // The wall tool's drag in progress, reported again when Control alone is pressed or released.
  const dragging = useRef<{ to: { x: number; y: number }; command: boolean } | null>(null);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const d = dragging.current;
      const command = e.ctrlKey || e.metaKey;
      if (!d || !pressedAt.current || !["Control", "Meta"].includes(e.key) || command === d.command) return;
      dragging.current = { ...d, command };
      latest.current.wallTool?.onDrag?.(pressedAt.current, d.to, command, false);
    };
    window.addEventListener("keydown", onKey);
    window.addEventListener("keyup", onKey);
    return () => {
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("keyup", onKey);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const onPointerDown = (e: React.PointerEvent) => {
    down.current = { x: e.clientX, y: e.clientY, button: e.button };
    const ground = latest.current.wallTool ? hit(e).ground : null;
    pressedAt.current = ground ? fine(ground) : null;
    // A drag of the wall tool keeps reporting past the stage's edge until its release.
    if (ground) host.current?.setPointerCapture?.(e.pointerId);
  };
  const onPointerUp = (e: React.PointerEvent) => {
    const start = down.current;
    down.current = null;
    dragging.current = null;
    if (!start || start.button !== 0) return;
    const p = latest.current;
    const command = e.metaKey || e.ctrlKey;
    if (Math.hypot(e.clientX - start.x, e.clientY - start.y) > 5) {
      const ground = p.wallTool ? hit(e).ground : null;
      if (p.wallTool?.onDrag && ground && pressedAt.current) p.wallTool.onDrag(pressedAt.current, fine(ground), command, true);
      return;
    }
    const { pick, ground } = hit(e);
    const toTiles = (g: THREE.Vector3) => ({ x: g.x + p.plan.grid.cols / 2, y: g.z + p.plan.grid.rows / 2 });
    if (p.wallTool && ground) {
      p.wallTool.onPointer(fine(ground), true, command);
      return;
    }
    if (p.onGround) {
      if (ground) p.onGround(toTiles(ground));
      return;
    }
    p.onSelect(pick ? { kind: pick.kind, id: pick.id } : null);
  };
  const onPointerMove = (e: React.PointerEvent) => {
    const pressed = down.current;
    if (pressed && (pressed.button !== 0 || !pressedAt.current)) return;
    const { pick, ground } = hit(e);
    const p = latest.current;
    if (p.wallTool && ground) {
      const command = e.metaKey || e.ctrlKey;
      const to = fine(ground);
      // Pressed and more than 5 pixels away it is a drag in progress; back within them, a click to be.
      dragging.current = pressed && Math.hypot(e.clientX - pressed.x, e.clientY - pressed.y) > 5 ? { to, command } : null;
      if (dragging.current) p.wallTool.onDrag?.(pressedAt.current!, to, command, false);
      else p.wallTool.onPointer(to, false, command);
    }
    if (pressed) return;
    const el = host.current!;
    el.style.cursor = pick ? "pointer" : "";
    const rect = el.getBoundingClientRect();
    setTip(pick && pick.tip ? { text: pick.tip, x: e.clientX - rect.left, y: e.clientY - rect.top } : null);
  };

  if (failed)
    return (
      <div className="house-stage house-stage-failed" role="alert">
        Tovrin could not start the 3D view on this computer.
      </div>
    );
  const descId = "house-stage-description";
  return (
    <div
      ref={host}
      className="house-stage"
      role="img"
      aria-label="The house"
      aria-describedby={descId}
      data-raising={raising ? "" : undefined}
      onPointerDown={onPointerDown}
      onPointerUp={onPointerUp}
      onPointerMove={onPointerMove}
      onPointerLeave={() => {
        // A drag of the wall tool holds the pointer (see onPointerDown) and ends at its release.
        if (down.current && pressedAt.current) return;
        setTip(null);
        latest.current.wallTool?.onPointer(null, false);
      }}
    >
      <p id={descId} className="sr-only">
        {description}
      </p>
      <div ref={labelLayer} className="house-labels" aria-hidden="true">
        {props.plan.rooms.map((r) => (
          <span key={`room:${r.id}`} className="house-label house-label-room" data-label={`room:${r.id}`} hidden>
            {r.name}
          </span>
        ))}
        {props.plan.staff.map((s) => {
          const member = props.staff.find((m) => m.id === s.agentId);
          return member && s.roomId ? (
            <span
              key={`staff:${s.agentId}`}
              className="house-label house-label-staff"
              data-label={`staff:${s.agentId}`}
              style={{ borderColor: `hsl(${name_hue(member.name)}, 45%, 52%)` }}
              hidden
            >
              {member.name}
            </span>
          ) : null;
        })}
        {(props.wallTool?.guides ?? []).filter((g) => g.kind === "label").map((g, i) => (
          <span key={`wall:${i}`} className="house-label house-wall-label" data-label={`wall:${i}`}>
            {(g as { text: string }).text}
          </span>
        ))}
      </div>
      {tip ? (
        <div className="house-tip" role="tooltip" style={{ transform: `translate(${tip.x + 12}px, ${tip.y + 12}px)` }}>
          {tip.text}
        </div>
      ) : null}
    </div>
  );
}

export { view_direction };
