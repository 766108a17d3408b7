// The view and its build. The scene is made of parts (a room's slab, its
// walls, a wall between two rooms, a device, the roofs, the yard...), each
// built from what it reads of the plan and kept while that stays the same:
// an edit rebuilds only the parts whose inputs it changed. The view keeps the
// materials and shared shapes from build to build (so the renderer keeps
// their programs), and joins each floor's plain boxes into one mesh per
// material.

import * as THREE from "three";
import type { HouseFeature, HousePlan, HouseRoom, Side } from "../plan/kinds";
import { is_yard } from "../plan/kinds";
import { deck_doors, default_landscaping, derived_front_door, front_direction, front_steps, garage_doors, has_walls, inner_walls, outside_openings, SIDE_OUT, type Vec } from "../plan/derive";
import { style_finish } from "../plan/styles";
import { Materials } from "./textures";
import {
  BoxBatch, bounds, disposeTree, floor_base, group_by, join_parts, join_picked, merge_static, Shapes, STOREY,
  type Ctx, type LabelAnchor,
} from "./base";
import { furniture, inner_wall, type Doors, outside_steps, outside_walls, room_doors, room_label, slab, stair_holes, steps_place } from "./rooms";
import { roof_boxes, roofs, surroundings, total_height } from "./roofs";
import { device, parked, stair, staff_figure, vehicle_facing } from "./things";
import { ground_plane, yard } from "./yard";

/** Where a part's things go: a floor's group (by index), or the roofs, the surroundings or the ground. */
type Place = number | "roofs" | "context" | "ground";

/** A part as built: its inputs' key, what it drew and what the view lists of it. */
interface Part {
  key: string;
  place: Place;
  holder: THREE.Group;
  /** The plain boxes it gives its floor's joined meshes. */
  boxes: BoxBatch | undefined;
  walls: Ctx["walls"];
  pickables: THREE.Object3D[];
  labels: LabelAnchor[];
}

/** A floor's joined boxes: its plain boxes, and its walls in one group for each side their outsides face and one for the walls between rooms. */
interface Joined {
  boxes: THREE.Mesh[];
  walls: Map<string, THREE.Group>;
}

/** A view's scene and what the stage needs of it. */
export interface SceneView {
  scene: THREE.Scene;
  root: THREE.Group;
  /** One group per floor (index = floor), for cutaways and the raising animation. */
  floors: THREE.Group[];
  roofs: THREE.Group;
  context: THREE.Group;
  ground: THREE.Group;
  /** Each floor's outside walls facing one way, for the cutaway to hide. */
  outsideWalls: { mesh: THREE.Object3D; out: Vec; floor: number }[];
  /** Each floor's walls between rooms, for the wall tool to lower. */
  innerWalls: { mesh: THREE.Object3D; floor: number }[];
  pickables: THREE.Object3D[];
  labels: LabelAnchor[];
  totalHeight: number;
  front: Vec;
  /** Kept from build to build; a build disposes of those nothing draws any more. */
  materials: Materials | null;
  lights: THREE.Group;
  /** The look the lights and background were last set for. */
  look: string;
  shapes: Shapes;
  /** The parts the last build left, by name, in build order. */
  parts: Map<string, Part>;
  joined: Joined[];
  /** The house rules of the last build and the key of what they read. */
  rules: { key: string; value: Rules } | null;
}

export function new_view(): SceneView {
  const scene = new THREE.Scene();
  const root = new THREE.Group();
  const roofs = new THREE.Group();
  const context = new THREE.Group();
  const ground = new THREE.Group();
  const lights = new THREE.Group();
  root.add(ground, roofs, context);
  scene.add(root, lights);
  return {
    scene, root, floors: [], roofs, context, ground, outsideWalls: [], innerWalls: [], pickables: [], labels: [], totalHeight: 1, front: { x: 0, y: 1 },
    materials: new Materials(), lights, look: "", shapes: new Shapes(), parts: new Map(), joined: [], rules: null,
  };
}

/** What the house rules work out from the plan's rooms, doors and yard (never from names, colours or what stands in the rooms). */
interface Rules {
  front: Ctx["front"];
  garages: Ctx["garages"];
  facing: Ctx["facing"];
  doors: Doors;
  inner: ReturnType<typeof inner_walls>;
  features: readonly HouseFeature[];
}

/** The rules for a plan, worked out again only when what they read of it changed since the view's last build. */
function rules(view: SceneView, plan: HousePlan): Rules {
  const key = JSON.stringify({ ...plan, rooms: plan.rooms.map(placed), devices: undefined, staff: undefined, vehicles: undefined });
  if (view.rules?.key !== key) {
    const value = {
      front: derived_front_door(plan), garages: garage_doors(plan), facing: front_direction(plan), doors: { openings: group_by(outside_openings(plan), (o) => o.roomId), decks: group_by(deck_doors(plan), (d) => d.roomId) },
      inner: inner_walls(plan), features: plan.features ?? default_landscaping(plan),
    };
    view.rules = { key, value };
  }
  return view.rules.value;
}

/** What a part is called, where it goes, the key of all it reads of the plan, and how it is built. */
interface Description {
  id: string;
  place: Place;
  key: string;
  build: (c: Ctx) => void;
}

/** A room as its own parts read it: all but its name (which only its label shows). */
const unnamed = (r: HouseRoom) => ({ ...r, name: undefined });
/** A room as what stands in it or beside it reads it: where it is and its kind. */
const placed = (r: HouseRoom) => [r.id, r.kind, r.x, r.y, r.w, r.h, r.floor];

/** Every part the plan asks for, in build order (the order the parts' boxes join in and the view lists their things). */
function describe(plan: HousePlan, staff: readonly { id: string; name: string }[], c: Rules): Description[] {
  const shared = JSON.stringify([plan.grid, plan.style, plan.palette]);
  const key = (...inputs: unknown[]) => shared + JSON.stringify(inputs);
  const out: Description[] = [];
  const seen = new Map<string, number>();
  const add = (id: string, place: Place, inputs: unknown[], build: (c: Ctx) => void) => {
    const n = seen.get(id) ?? 0;
    seen.set(id, n + 1);
    out.push({ id: n ? `${id}#${n}` : id, place, key: key(...inputs), build });
  };
  const byId = new Map(plan.rooms.map((r) => [r.id, r]));
  const byFloor = group_by(plan.rooms, (r) => r.floor);
  // Only the rooms that touch a room can share a stretch of its edges.
  const touching = new Map(
    plan.rooms.map((r) => [r, byFloor.get(r.floor)!.filter((o) => o.x <= r.x + r.w + 1e-6 && r.x <= o.x + o.w + 1e-6 && o.y <= r.y + r.h + 1e-6 && r.y <= o.y + o.h + 1e-6)]),
  );
  add("ground", "ground", [], ground_plane);
  for (const r of plan.rooms) {
    const holes = stair_holes(plan, r.floor).filter((h) => h.x < r.x + r.w && h.x + h.w > r.x && h.y < r.y + r.h && h.y + h.h > r.y);
    const t = touching.get(r)!;
    const railed = r.kind === "deck" || (r.kind === "patio" && r.floor > 0);
    add(`slab:${r.id}`, r.floor, [unnamed(r), holes, railed ? t.map(placed) : null], (c) => slab(c, r, holes, t));
  }
  for (const r of plan.rooms) {
    if (!has_walls(r)) continue;
    const t = touching.get(r)!;
    const own = room_doors(c, c.doors, r);
    add(`walls:${r.id}`, r.floor, [unnamed(r), t.map(placed), own], (c) => outside_walls(c, r, t, own));
  }
  for (const w of c.inner) {
    const a = byId.get(w.a);
    const b = byId.get(w.b);
    if (a && b) add(`inner:${w.a}:${w.b}`, w.floor, [w, unnamed(a), unnamed(b)], (c) => inner_wall(c, w, a, b));
  }
  const steps = steps_place(plan, c.front);
  if (steps) add("steps", steps.room.floor, [steps.door, steps.rect, placed(steps.room), steps.under && placed(steps.under)], (c) => outside_steps(c, steps));
  for (const s of plan.stairs ?? []) {
    const room = plan.rooms.find((r) => r.floor === s.floor && s.x >= r.x && s.x < r.x + r.w && s.y >= r.y && s.y < r.y + r.h);
    add(`stair:${s.id}`, s.floor, [s, room && unnamed(room)], (c) => stair(c, s, room));
  }
  const boxes = roof_boxes(plan);
  add("roofs", "roofs", [boxes, plan.roof], (c) => roofs(c, boxes));
  const walled = plan.rooms.filter(has_walls);
  const outdoor = plan.rooms.filter((r) => r.kind === "deck" || r.kind === "patio").map((r) => [r.x, r.y, r.w, r.h]);
  add("surroundings", "context", [plan.roof, c.facing, bounds(plan, walled), walled.map((r) => r.floor), outdoor], surroundings);
  const counts = new Map<string, number>();
  const next = (room: HouseRoom) => {
    const k = counts.get(room.id) ?? 0;
    counts.set(room.id, k + 1);
    return k;
  };
  for (const d of plan.devices) {
    const room = d.roomId ? byId.get(d.roomId) : undefined;
    if (!room) continue;
    const k = next(room);
    add(`device:${d.id}`, room.floor, [d, placed(room), k], (c) => device(c, d, room, k));
  }
  counts.clear();
  for (const s of plan.staff) {
    const room = s.roomId ? byId.get(s.roomId) : undefined;
    const member = staff.find((m) => m.id === s.agentId);
    if (!room || !member) continue;
    const k = next(room);
    add(`staff:${s.agentId}`, room.floor, [s, member, placed(room), k], (c) => staff_figure(c, s, member, room, k));
  }
  for (const room of plan.rooms) {
    if (room.kind !== "garage" && room.kind !== "driveway") continue;
    const cars = (plan.vehicles ?? []).filter((v) => v.roomId === room.id);
    if (cars.length) add(`vehicles:${room.id}`, room.floor, [placed(room), cars, vehicle_facing(c, room)], (c) => parked(c, room, cars));
  }
  for (const r of plan.rooms) if (has_walls(r)) add(`furniture:${r.id}`, r.floor, [placed(r)], (c) => furniture(c, r));
  const features = c.features;
  const yards = plan.rooms.filter((r) => r.floor === 0 && is_yard(r.kind)).map(placed);
  // The path of a plan that never had landscaping runs from the front steps to the edge of the ground floor.
  const path = !plan.features && !plan.frontDoor && c.front ? [c.front, front_steps(plan, c.front), bounds(plan, plan.rooms.filter((r) => r.floor === 0))] : null;
  add("yard", 0, [features, yards, path], (c) => yard(c, features));
  return out;
}

/** A floor's group, made when first asked for. */
function floor_group(view: SceneView, floor: number): THREE.Group {
  while (view.floors.length <= floor) {
    const g = new THREE.Group();
    g.userData.floor = view.floors.length;
    view.floors.push(g);
    view.joined.push({ boxes: [], walls: new Map() });
    view.root.add(g);
  }
  return view.floors[floor];
}

/** Builds one part into a holder of its own (or its place's group, for the roofs, surroundings and ground). */
function build_part(view: SceneView, plan: HousePlan, shared: Pick<Ctx, "front" | "garages" | "facing">, d: Description): Part {
  const holder = typeof d.place === "number" ? new THREE.Group() : view[d.place];
  const c: Ctx = {
    plan, mats: view.materials!, shapes: view.shapes, cols: plan.grid.cols, rows: plan.grid.rows, finish: style_finish(plan.style), ...shared,
    holder, statics: new Map(), walls: new Map(), pickables: [], labels: [],
  };
  d.build(c);
  const pickables = join_picked(holder, c.pickables);
  // What stays on its own: what can be picked and the block above an apartment. (A floor's boxes and walls join with the rest of the floor's.)
  const keep = new Set<THREE.Object3D>(pickables);
  for (const o of holder.children) if (o.userData.above) keep.add(o);
  if (d.place === "roofs") for (const g of holder.children) merge_static(g, keep, c.statics.get(g));
  else if (d.place === "context") merge_static(holder, keep, c.statics.get(holder));
  return { key: d.key, place: d.place, holder, boxes: c.statics.get(holder), walls: c.walls, pickables, labels: c.labels };
}

function drop_part(part: Part): void {
  disposeTree(part.holder);
  if (typeof part.place === "number") part.holder.removeFromParent();
  else part.holder.clear();
}

/** Boxes of the parts as one mesh per material, the parts' boxes in build order. */
function join_boxes(batches: readonly (BoxBatch | undefined)[]): THREE.Mesh[] {
  const all = new BoxBatch();
  for (const b of batches) for (const [material, list] of b?.buckets ?? []) all.take(material, list);
  return [...all.buckets].map(([material, list]) => {
    const m = new THREE.Mesh(join_parts([], list)!, material);
    m.castShadow = true;
    m.receiveShadow = true;
    return m;
  });
}

function join_floor(parts: readonly Part[]): Joined {
  const walls = new Map<string, THREE.Group>();
  for (const kind of new Set(parts.flatMap((p) => [...p.walls.keys()]))) {
    const g = new THREE.Group();
    g.add(...join_boxes(parts.map((p) => p.walls.get(kind))));
    walls.set(kind, g);
  }
  return { boxes: join_boxes(parts.map((p) => p.boxes)), walls };
}

function dispose_joined(joined: Joined): void {
  for (const m of joined.boxes) m.geometry.dispose();
  for (const g of joined.walls.values()) disposeTree(g);
}

/** Brings the view's house up to the plan, rebuilding only the parts whose inputs changed; records the model's height and front for framing. */
export function build_scene(view: SceneView, plan: HousePlan, staff: readonly { id: string; name: string }[]): void {
  const rule = rules(view, plan);
  const shared = { front: rule.front, garages: rule.garages, facing: rule.facing };
  const parts = new Map<string, Part>();
  const changed = new Set<Place>();
  for (const d of describe(plan, staff, rule)) {
    const old = view.parts.get(d.id);
    if (old && old.key === d.key && old.place === d.place) {
      parts.set(d.id, old);
      view.parts.delete(d.id);
      continue;
    }
    if (old) {
      drop_part(old);
      changed.add(old.place);
      view.parts.delete(d.id);
    }
    parts.set(d.id, build_part(view, plan, shared, d));
    changed.add(d.place);
  }
  for (const old of view.parts.values()) {
    drop_part(old);
    changed.add(old.place);
  }
  view.parts = parts;
  // The floors: one group each up to the highest in use, each holding its parts in build order and its joined boxes.
  const list = [...parts.values()];
  const top = Math.max(plan.floors, 1, ...list.map((p) => (typeof p.place === "number" ? p.place + 1 : 0)));
  for (let f = 0; f < top; f++) floor_group(view, f).userData.base = plan.style === "apartment" ? STOREY * f : floor_base(plan, f);
  for (let f = view.floors.length - 1; f >= top; f--) {
    dispose_joined(view.joined[f]);
    view.floors[f].removeFromParent();
    view.floors.pop();
    view.joined.pop();
  }
  for (let f = 0; f < top; f++) {
    if (!changed.has(f)) continue;
    const on = list.filter((p) => p.place === f);
    dispose_joined(view.joined[f]);
    view.joined[f] = join_floor(on);
    const g = view.floors[f];
    g.clear();
    for (const p of on) g.add(p.holder);
    for (const w of view.joined[f].walls.values()) g.add(w);
    for (const m of view.joined[f].boxes) g.add(m);
  }
  view.outsideWalls = view.joined.flatMap((j, floor) => [...j.walls].filter(([kind]) => kind !== "inner").map(([kind, mesh]) => ({ mesh, out: SIDE_OUT[kind as Side], floor })));
  view.innerWalls = view.joined.flatMap((j, floor) => [...j.walls].filter(([kind]) => kind === "inner").map(([, mesh]) => ({ mesh, floor })));
  view.pickables = list.flatMap((p) => p.pickables);
  view.labels = [...plan.rooms.map((r) => room_label(plan, r)), ...list.flatMap((p) => p.labels)];
  // What the scene now draws keeps its shapes and materials; the rest are disposed of.
  const geometries = new Set<THREE.BufferGeometry>();
  const materials = new Set<THREE.Material>();
  view.root.traverse((o) => {
    const m = o as THREE.Mesh;
    if (!m.isMesh) return;
    geometries.add(m.geometry);
    for (const material of [m.material].flat()) materials.add(material);
  });
  view.shapes.settle(geometries);
  view.materials!.settle(materials);
  view.totalHeight = total_height(plan);
  view.front = shared.facing;
}

/** Frees everything the view holds. */
export function dispose_view(view: SceneView): void {
  disposeTree(view.scene);
  view.shapes.dispose();
  view.materials?.dispose();
  view.materials = null;
  view.parts.clear();
  if (view.scene.background instanceof THREE.Texture) view.scene.background.dispose();
}
