import * as THREE from "three";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { apply_look, build_scene, device_spot, dispose_view, name_hue, new_view, parking_slots, roof_boxes, slab_top, total_height, type SceneView } from "./scene";
import { layout_for } from "../plan/layouts";
import type { HousePlan } from "../plan/kinds";

describe("where things stand", () => {
  const room = { x: 10, y: 20, w: 4, h: 3 };
  it.each([
    ["x past the room's width stands on its last tile", { x: 10, y: 0 }, 0, { x: 13.5, y: 20.5 }],
    ["a tile inside the room stands at its centre", { x: 1, y: 2 }, 0, { x: 11.5, y: 22.5 }],
    ["without a tile, the first stands at the bottom left", {}, 0, { x: 10.7, y: 22.3 }],
    ["the fourth wraps to the next row up", {}, 3, { x: 10.7, y: 21.3 }],
  ])("a device: %s", (_, device, k, spot) => {
    const at = device_spot(room, device, k);
    expect(at.x).toBeCloseTo(spot.x);
    expect(at.y).toBeCloseTo(spot.y);
  });

  it("parks as many vehicles as fit side by side: three cars in a 6-wide garage draw two", () => {
    expect(parking_slots(6, 4, 3, 5)).toEqual({ drawn: 2, spacing: 2.6, shift: expect.closeTo(0.7) });
    expect(parking_slots(6, 8, 3, 5).shift).toBe(0);
    expect(parking_slots(1.5, 8, 2, 5).drawn).toBe(1);
  });

  it("folds a name into its label hue", () => {
    expect(name_hue("")).toBe(0);
    expect(name_hue("Ab")).toBe((31 * 65 + 98) % 360);
  });
});

describe("heights", () => {
  it("puts an apartment on no plinth and a house's yard below its rooms", () => {
    const flat = layout_for("apartment").plan;
    const house = layout_for("single").plan;
    expect(slab_top(flat, { kind: "living", floor: 0 })).toBeCloseTo(0.22);
    expect(slab_top(house, { kind: "living", floor: 0 })).toBeCloseTo(0.67);
    expect(slab_top(house, { kind: "pool", floor: 0 })).toBeCloseTo(0.08);
    expect(slab_top(house, { kind: "garage", floor: 0 })).toBeCloseTo(0.2);
    expect(slab_top(house, { kind: "bedroom", floor: 1 })).toBeCloseTo(0.45 + 3.02 + 0.22);
  });

  it("frames the top floor's walls plus the roof's allowance, and roofs each floor's uncovered rooms", () => {
    const two = layout_for("two-storey").plan;
    expect(total_height(two)).toBeCloseTo(0.45 + 2 * 3.02 + 1.8);
    expect(total_height({ ...two, roof: "flat" })).toBeCloseTo(0.45 + 2 * 3.02 + 0.7);
    // The garage of the two-storey layout has no room above it: the ground floor gets a roof too.
    expect(roof_boxes(two).map((b) => b.floor)).toEqual([0, 1]);
  });
});

describe("rebuilding a view", () => {
  // jsdom draws no canvas: the pixel textures go to a context that draws nothing.
  const context = {
    fillRect() {}, putImageData() {}, beginPath() {}, arc() {}, fill() {},
    createImageData: (w: number, h: number) => ({ data: new Uint8ClampedArray(w * h * 4) }),
    createLinearGradient: () => ({ addColorStop() {} }),
  };
  beforeAll(() => {
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(() => context as unknown as CanvasRenderingContext2D);
  });
  afterAll(() => vi.restoreAllMocks());

  const staff = [{ id: "home-chef", name: "Chef" }, { id: "builder", name: "Bo" }];
  const two = layout_for("two-storey").plan;
  // Vehicles, figures, devices, two kinds of stairs and the default landscaping besides the rooms.
  const busy: HousePlan = {
    ...two,
    stairs: [...(two.stairs ?? []), { id: "spiral", kind: "spiral", x: 13, y: 4, floor: 0, dir: "e" }],
    staff: [{ agentId: "home-chef", roomId: "kitchen" }, { agentId: "builder", roomId: "living" }],
    devices: [{ id: "tv", name: "TV", kind: "tv", roomId: "living", online: false }, { id: "hub", name: "Hub", kind: "hub", roomId: "office" }],
  };
  const single = layout_for("single").plan;

  /** Every geometry and material the view's scene draws with. */
  function drawn(view: SceneView) {
    const geometries = new Set<THREE.BufferGeometry>();
    const materials = new Set<THREE.Material>();
    view.scene.traverse((o) => {
      const m = o as THREE.Mesh;
      if (!m.isMesh && !(o as THREE.Sprite).isSprite) return;
      if (m.isMesh) geometries.add(m.geometry);
      for (const material of [m.material].flat()) materials.add(material);
    });
    return { geometries, materials };
  }

  function watch(things: Iterable<THREE.BufferGeometry | THREE.Material>) {
    const disposed = new Set<unknown>();
    for (const t of things) t.addEventListener("dispose", () => disposed.add(t));
    return disposed;
  }

  it("disposes of the geometry and materials the last build drew and the new one does not; disposing of the view frees the rest", () => {
    const view = new_view();
    build_scene(view, busy, staff);
    const first = drawn(view);
    const disposed = watch([...first.geometries, ...first.materials]);
    build_scene(view, single, []);
    const second = drawn(view);
    for (const g of first.geometries) expect(disposed.has(g)).toBe(!second.geometries.has(g));
    for (const m of first.materials) expect(disposed.has(m)).toBe(!second.materials.has(m));
    const freed = watch([...second.geometries, ...second.materials]);
    dispose_view(view);
    expect([...second.geometries, ...second.materials].filter((t) => !freed.has(t))).toEqual([]);
  });

  it("writes a build over the arrays of the last one, no two arrays sharing memory, and gives what a fresh view gives", () => {
    const arrays = (view: SceneView) => {
      const out: ArrayLike<number>[] = [];
      view.scene.traverse((o) => {
        const g = (o as THREE.Mesh).isMesh ? (o as THREE.Mesh).geometry : null;
        if (!g || g.userData.shared) return;
        for (const a of [g.index, g.attributes.position, g.attributes.normal, g.attributes.uv]) if (a) out.push((a as THREE.BufferAttribute).array);
      });
      return out as (Float32Array | Uint16Array | Uint32Array)[];
    };
    const overlaps = (view: SceneView) => {
      const spans = arrays(view).map((a) => ({ buffer: a.buffer, from: a.byteOffset, to: a.byteOffset + a.byteLength })).sort((p, q) => p.from - q.from);
      return spans.filter((p, i) => spans.slice(i + 1).some((q) => q.buffer === p.buffer && q.from < p.to)).length;
    };
    const contents = (view: SceneView) => arrays(view).map((a) => Array.from(a));
    const blocks: ArrayBufferLike[] = [];
    const places = (view: SceneView) => arrays(view).map((a) => [blocks.includes(a.buffer) ? blocks.indexOf(a.buffer) : blocks.push(a.buffer) - 1, a.byteOffset]);
    const reused = new_view();
    build_scene(reused, busy, staff);
    const held = places(reused);
    // The same plan again takes the very memory the last build took.
    build_scene(reused, busy, staff);
    expect(places(reused)).toEqual(held);
    for (const plan of [single, busy]) {
      build_scene(reused, plan, staff);
      expect(overlaps(reused)).toBe(0);
      const fresh = new_view();
      build_scene(fresh, plan, staff);
      expect(contents(reused)).toEqual(contents(fresh));
    }
  });

  /** All the scene draws, object by object in tree order: place, shape, material and what picks it. */
  function picture(view: SceneView): string[] {
    const out: string[] = [];
    const numbers = (a: { array: ArrayLike<number> } | null | undefined) => (a ? Array.from(a.array).join(",") : "");
    view.root.traverse((o) => {
      const m = o as THREE.Mesh;
      const line = [o.type, o.position.toArray(), o.rotation.toArray(), o.scale.toArray(), o.visible, JSON.stringify(o.userData.pick ?? null)];
      if (m.isMesh) {
        const g = m.geometry;
        line.push(numbers(g.index), numbers(g.attributes.position as THREE.BufferAttribute), numbers(g.attributes.normal as THREE.BufferAttribute), numbers(g.attributes.uv as THREE.BufferAttribute), JSON.stringify(g.groups));
      }
      for (const material of [m.material ?? []].flat() as THREE.MeshStandardMaterial[])
        line.push([material.type, material.color?.getHexString(), material.map?.uuid, material.side, material.transparent, material.opacity, material.emissive?.getHexString()].join("/"));
      out.push(line.join("|"));
    });
    return out.concat(view.labels.map((l) => JSON.stringify(l)));
  }

  const room = (plan: HousePlan, id: string, change: (r: HousePlan["rooms"][number]) => Partial<HousePlan["rooms"][number]>): HousePlan => ({
    ...plan,
    rooms: plan.rooms.map((r) => (r.id === id ? { ...r, ...change(r) } : r)),
  });
  // The office (ground floor, by the bathroom and dining room) moved a tile toward the front, off the bathroom and onto the lawn.
  it.each([
    ["a letter typed into a name changes its label and nothing drawn", room(busy, "office", (r) => ({ name: `${r.name}s` })), [], []],
    ["a wall colour rebuilds the room's own parts and the walls it shares", room(busy, "office", () => ({ wallColor: "#7a4f9e" })), ["office"], []],
    ["a floor colour rebuilds the room's own parts", room(busy, "office", () => ({ floorColor: "#3d5a80" })), ["office"], []],
    [
      "a moved room rebuilds its own parts and what stands in it, its neighbours' walls and what stands round the house",
      room(busy, "office", (r) => ({ y: r.y + 1 })), ["office", "bathroom", "dining", "lawn-2", "kitchen", "living", "hall"], ["device:hub"],
    ],
  ])("%s, and gives what a full build gives", (_, edited, touched, things) => {
    const view = new_view();
    build_scene(view, busy, staff);
    const before = new Map([...view.parts].map(([id, p]) => [id, p.holder]));
    build_scene(view, edited, staff);
    const rebuilt = [...view.parts].filter(([id, p]) => before.get(id) !== p.holder).map(([id]) => id);
    // Only parts of the rooms named, what stands in them, or the whole house's (its roofs, surroundings, yard and front steps) are new.
    const whole = ["roofs", "surroundings", "yard", "steps", ...things];
    expect(rebuilt.filter((id) => !whole.includes(id) && !touched.some((r) => id.split(":").slice(1).includes(r)))).toEqual([]);
    if (touched.length) expect(rebuilt).toContain(`walls:${touched[0]}`);
    else expect(rebuilt).toEqual([]);
    // Nothing on the upper floor is rebuilt.
    expect(rebuilt.filter((id) => view.parts.get(id)!.place === 1)).toEqual([]);
    const fresh = new_view();
    build_scene(fresh, edited, staff);
    expect(picture(view)).toEqual(picture(fresh));
  });

  it("keeps its materials while they are drawn, so the renderer keeps their programs", () => {
    const view = new_view();
    build_scene(view, busy, staff);
    const first = drawn(view).materials;
    build_scene(view, room(busy, "office", () => ({ wallColor: "#7a4f9e" })), staff);
    const second = drawn(view).materials;
    const kept = [...first].filter((m) => second.has(m));
    // All but the office's old wallpaper (and the sprites' own materials, rebuilt with nothing) stay the very same objects.
    expect(first.size - kept.length).toBe(1);
  });

  it("joins a picked thing's meshes of one material into one mesh, picked as the thing", () => {
    const view = new_view();
    build_scene(view, busy, staff);
    const meshes = new Map<string, number>();
    for (const o of view.pickables) {
      const key = `${o.userData.pick.kind}:${o.userData.pick.id}:${((o as THREE.Mesh).material as THREE.Material).uuid}`;
      meshes.set(key, (meshes.get(key) ?? 0) + 1);
    }
    expect([...meshes].filter(([, n]) => n > 1)).toEqual([]);
    // The straight stair: its twelve treads in one mesh, its two rails in another.
    const stair = view.pickables.filter((o) => o.userData.pick.id === "stairs") as THREE.Mesh[];
    expect(stair.map((m) => m.geometry.index!.count / 36).sort((a, b) => a - b)).toEqual([2, 12]);
    // A ray down through the stairwell finds the stair.
    view.scene.updateMatrixWorld(true);
    const ray = new THREE.Raycaster(new THREE.Vector3(8.5 - 8, 40, 9.5 - 7.5), new THREE.Vector3(0, -1, 0));
    expect(ray.intersectObjects(view.pickables, false)[0]?.object.userData.pick).toMatchObject({ kind: "stair", id: "stairs" });
  });

  it("turns the share look's sun with the view by moving its lights; a new background makes them again", () => {
    const view = new_view();
    build_scene(view, two, []);
    apply_look(view, two, null, { look: "share", background: "daylight", viewAngle: 0 }, 1024);
    const [sky, key] = view.lights.children as THREE.DirectionalLight[];
    const before = key.position.clone();
    const backdrop = view.scene.background;
    apply_look(view, two, null, { look: "share", background: "daylight", viewAngle: Math.PI / 2 }, 1024);
    expect(view.lights.children[0]).toBe(sky);
    expect(view.lights.children[1]).toBe(key);
    expect(view.scene.background).toBe(backdrop);
    // A quarter turn of the view takes the sun a quarter turn round, at the same height.
    expect(key.position.x).toBeCloseTo(before.z);
    expect(key.position.z).toBeCloseTo(-before.x);
    expect(key.position.y).toBeCloseTo(before.y);
    apply_look(view, two, null, { look: "share", background: "#202020", viewAngle: Math.PI / 2 }, 1024);
    expect(view.lights.children[1]).not.toBe(key);
    expect(view.scene.background).not.toBe(backdrop);
  });
});
