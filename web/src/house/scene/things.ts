// The things in the rooms: stairs, devices with their icons, the staff
// figures in their dress, and parked vehicles.

import * as THREE from "three";
import type { HouseDevice, HouseRoom, HouseStair, HouseVehicle, Side, StaffPlacement } from "../plan/kinds";
import { stair_size } from "../plan/model";
import { SIDE_OUT, type Vec } from "../plan/derive";
import { device_spot } from "../plan/spots";
import { shade } from "./textures";
import { block, cylinder, floor_base, mesh, shape, SLAB, slab_top, sphere, STOREY, sx, sz, tag, type Ctx, type Pickable } from "./base";

/** The staff name's hue: its code units folded mod 360. */
export function name_hue(name: string): number {
  let h = 0;
  for (let i = 0; i < name.length; i++) h = (31 * h + name.charCodeAt(i)) % 360;
  return h;
}
export const VEHICLE_SHAPES = {
  car: [2, 5, 0.28, 0.6, 0.6, 2.4, -0.2, 0, 0.4, 0.36],
  crossover: [2, 5.2, 0.32, 0.7, 0.68, 2.8, -0.2, 0, 0.42, 0.38],
  suv: [2.1, 5.6, 0.36, 0.78, 0.8, 3.4, -0.35, 0, 0.46, 0.42],
  truck: [2.1, 6.2, 0.42, 0.8, 0.85, 1.9, 0.9, 2.6, 0.48, 0.44],
} as const;

/** How many vehicles a parking room draws side by side, their spacing and the shift along their facing. */
export function parking_slots(across: number, depth: number, count: number, length: number): { drawn: number; spacing: number; shift: number } {
  const fit = Math.max(1, Math.floor(across / 2.2));
  const drawn = Math.min(count, fit);
  return { drawn, spacing: drawn ? Math.min(2.6, across / drawn) : 0, shift: Math.max(0, length / 2 - depth / 2 + 0.2) };
}
// ---- stairs ----

/** A flight of stairs, coloured by the floor of the room it stands in. */
export function stair(c: Ctx, s: HouseStair, room: HouseRoom | undefined): void {
  const { plan, mats } = c;
  const g = c.holder;
  const size = stair_size(s);
  const wood = mats.plain(shade(room?.floorColor ?? plan.palette.floor, -0.12));
  const rail = mats.plain(shade(room?.floorColor ?? plan.palette.floor, -0.45));
  const base = floor_base(plan, s.floor) + SLAB;
  const rise = STOREY;
  const holder = new THREE.Group();
  // Built rising toward -z in a 1-wide, n-long footprint, then turned.
  const local = new THREE.Group();
  holder.add(local);
  if (s.kind === "straight") {
    for (let k = 0; k < 12; k++) block(c, local, -0.5, 0.5, 0, (rise * (k + 1)) / 12, 1.5 - (k + 1) * 0.25, 1.5 - k * 0.25, wood);
    for (const x of [-0.5, 0.5]) block(c, local, x - 0.03, x + 0.03, 0.9, 1.0, -1.5, 1.5, rail);
  } else if (s.kind === "l-shaped") {
    for (let k = 0; k < 6; k++) block(c, local, -0.5, 0.5, 0, (rise * (k + 1)) / 13, 1 - (k + 1) * 0.25, 1 - k * 0.25, wood);
    block(c, local, -0.5, 0.5, 0, (rise * 7) / 13, -1, -0.5, wood);
    for (let k = 0; k < 6; k++) block(c, local, 0.5 + k * 0.25, 0.5 + (k + 1) * 0.25, 0, (rise * (k + 8)) / 13, -1, -0.5, wood);
  } else {
    const post = mesh(cylinder(c, 0.06, 0.06, rise, 8), rail);
    post.position.y = rise / 2;
    local.add(post);
    for (let k = 0; k < 12; k++) {
      const tread = block(c, local, 0, 0.5, (rise * (k + 1)) / 12 - 0.06, (rise * (k + 1)) / 12, -0.15, 0.15, wood);
      tread.position.set(Math.cos(k * 0.55) * 0.25, tread.position.y, Math.sin(k * 0.55) * 0.25);
      tread.rotation.y = -k * 0.55;
    }
  }
  const turn: Record<Side, number> = { n: 0, w: Math.PI / 2, s: Math.PI, e: -Math.PI / 2 };
  local.rotation.y = turn[s.dir];
  holder.position.set(sx(c, s.x + size.w / 2), base, sz(c, s.y + size.h / 2));
  g.add(holder);
  const names = { straight: "Straight", "l-shaped": "L-shaped", spiral: "Spiral" };
  holder.traverse((o) => {
    if ((o as THREE.Mesh).isMesh) tag(c, o, { kind: "stair", id: s.id, floor: s.floor, tip: `${names[s.kind]} stairs` });
  });
}

// ---- devices ----

const ICON_COLOURS: Record<string, [string, string]> = {
  router: ["#9aa3b2", "#34d399"], hub: ["#c9ccd2", "#60a5fa"], computer: ["#6b7280", "#8fc7ea"], phone: ["#374151", "#8fc7ea"],
  tablet: ["#4b5563", "#8fc7ea"], tv: ["#1f2937", "#60a5fa"], speaker: ["#4b5563", "#9aa3b2"], camera: ["#e5e7eb", "#1f2937"],
  light: ["#fde68a", "#f59e0b"], thermostat: ["#e5e7eb", "#f97316"], appliance: ["#e5e7eb", "#60a5fa"], printer: ["#9ca3af", "#f2f0ec"],
  console: ["#4b5563", "#ef4444"], iot: ["#10b981", "#a7f3d0"], unknown: ["#9ca3af", "#3a3f4a"],
};

const iconCache = new Map<string, THREE.Texture>();

function deviceIcon(kind: string): THREE.Texture {
  const hit = iconCache.get(kind);
  if (hit) return hit;
  const canvas = document.createElement("canvas");
  canvas.width = canvas.height = 16;
  const g = canvas.getContext("2d")!;
  const [body, detail] = ICON_COLOURS[kind] ?? ICON_COLOURS.unknown;
  const r = (x: number, y: number, w: number, h: number, c: string) => ((g.fillStyle = c), g.fillRect(x, y, w, h));
  const ol = "#3a3f4a";
  switch (kind) {
    case "router": r(2, 8, 12, 5, ol); r(3, 9, 10, 3, body); r(4, 2, 1, 6, ol); r(11, 2, 1, 6, ol); r(5, 10, 1, 1, detail); r(8, 10, 1, 1, detail); break;
    case "hub": r(4, 4, 8, 8, ol); r(5, 5, 6, 6, body); r(7, 7, 2, 2, detail); break;
    case "computer": r(2, 3, 12, 8, ol); r(3, 4, 10, 6, detail); r(6, 11, 4, 2, ol); r(4, 13, 8, 1, ol); break;
    case "phone": r(5, 2, 6, 12, ol); r(6, 3, 4, 9, detail); break;
    case "tablet": r(3, 2, 10, 12, ol); r(4, 3, 8, 9, detail); break;
    case "tv": r(1, 3, 14, 9, ol); r(2, 4, 12, 7, detail); r(5, 12, 6, 1, ol); break;
    case "speaker": r(4, 2, 8, 12, ol); r(5, 3, 6, 10, body); r(6, 8, 4, 4, ol); r(7, 4, 2, 2, ol); break;
    case "camera": r(3, 5, 9, 6, ol); r(4, 6, 7, 4, body); r(12, 6, 2, 4, ol); r(6, 7, 2, 2, detail); break;
    case "light": r(5, 2, 6, 7, ol); r(6, 3, 4, 5, body); r(6, 9, 4, 3, "#9aa3b2"); r(7, 12, 2, 1, ol); break;
    case "thermostat": r(3, 3, 10, 10, ol); r(4, 4, 8, 8, body); r(6, 6, 4, 4, detail); break;
    case "appliance": r(3, 2, 10, 12, ol); r(4, 3, 8, 10, body); r(6, 6, 4, 4, detail); break;
    case "printer": r(2, 6, 12, 6, ol); r(3, 7, 10, 4, body); r(4, 2, 8, 4, detail); break;
    case "console": r(2, 5, 12, 6, ol); r(3, 6, 10, 4, body); r(4, 7, 2, 2, ol); r(11, 7, 1, 1, detail); break;
    case "iot": r(4, 4, 8, 8, ol); r(5, 5, 6, 6, body); r(2, 6, 2, 1, ol); r(12, 9, 2, 1, ol); break;
    default: r(5, 2, 6, 2, ol); r(10, 4, 2, 3, ol); r(7, 7, 3, 2, ol); r(7, 10, 2, 2, ol); r(7, 13, 2, 2, ol);
  }
  const t = new THREE.CanvasTexture(canvas);
  t.magFilter = THREE.NearestFilter;
  t.minFilter = THREE.NearestFilter;
  t.colorSpace = THREE.SRGBColorSpace;
  iconCache.set(kind, t);
  return t;
}

/** A device on its spot in its room (the k-th placed there). */
export function device(c: Ctx, d: HouseDevice, room: HouseRoom, k: number): void {
  const { plan, mats } = c;
  const spot = device_spot(room, d, k);
  const y = slab_top(plan, room);
  const g = new THREE.Group();
  g.position.set(sx(c, spot.x), y, sz(c, spot.y));
  const body = block(c, g, -0.275, 0.275, 0, 0.4, -0.21, 0.21, mats.plain("#2f333d"));
  const light = block(c, g, 0.12, 0.2, 0.4, 0.43, 0.12, 0.18, mats.plain(d.online === false ? "#6b7280" : "#34d399", { emissive: d.online === false ? undefined : "#34d399" }));
  const disc = new THREE.Sprite(new THREE.SpriteMaterial({ map: discTexture(), transparent: true, opacity: 0.85, depthWrite: false }));
  disc.scale.set(0.95, 0.95, 1);
  disc.position.y = 1 + 0.4;
  const icon = new THREE.Sprite(new THREE.SpriteMaterial({ map: deviceIcon(d.kind), transparent: true, depthWrite: false }));
  icon.scale.set(0.8 * 0.7, 0.8 * 0.7, 1);
  icon.position.y = 1.4;
  icon.renderOrder = 2;
  g.add(disc, icon);
  c.holder.add(g);
  const status = d.online === undefined ? "not scanned yet" : d.online ? "replied" : "no reply to the last scan";
  const pick: Pickable = { kind: "device", id: d.id, floor: room.floor, tip: `${d.name}${d.ip ? ` · ${d.ip}` : ""} · ${status}` };
  tag(c, body, pick);
  tag(c, light, pick);
}

let disc: THREE.Texture | null = null;
function discTexture(): THREE.Texture {
  if (disc) return disc;
  const canvas = document.createElement("canvas");
  canvas.width = canvas.height = 32;
  const g = canvas.getContext("2d")!;
  g.fillStyle = "#ffffff";
  g.beginPath();
  g.arc(16, 16, 15, 0, Math.PI * 2);
  g.fill();
  disc = new THREE.CanvasTexture(canvas);
  return disc;
}

// ---- staff ----

const DRESS: Record<string, { top: string; under?: string; hat?: "toque" | "brim" | "hard"; apron?: boolean }> = {
  "home-chef": { top: "#e7e3db", under: "#d6cbb8", hat: "toque", apron: true },
  "home-accountant": { top: "#2d6f9e" },
  "family-educator": { top: "#5b46a6" },
  "garden-lawn": { top: "#6f7a3a", under: "#788a2d", hat: "brim", apron: true },
  "property-records": { top: "#2f8078", under: "#4a4a4a" },
  builder: { top: "#b2603b", under: "#4a4a4a", hat: "hard" },
};

// Rings of the figure: height fraction of 1.62, radius x, radius z.
const BODY_RINGS: [number, number, number][] = [[0.52, 0.13, 0.09], [0.6, 0.15, 0.1], [0.72, 0.16, 0.1], [0.8, 0.17, 0.11], [0.82, 0.12, 0.08], [0.84, 0.05, 0.05]];

function figure(c: Ctx, agentId: string): THREE.Group {
  const { mats } = c;
  const H = 1.62;
  const g = new THREE.Group();
  const paint = mats.plain("#ebe6de");
  const joint = mats.plain("#b8b4ae");
  const dress = DRESS[agentId];
  const top = dress ? mats.plain(dress.top) : paint;
  const legs = dress ? mats.plain("#5f5a54") : paint;
  const lathe = (rings: [number, number][], material: THREE.Material) => {
    const profile = () => new THREE.LatheGeometry(rings.map(([y, r]) => new THREE.Vector2(r, y * H)), 10);
    const m = mesh(shape(c, `lathe|${rings.join(";")}`, profile), material);
    g.add(m);
    return m;
  };
  for (const x of [-0.07, 0.07]) {
    const leg = lathe([[0, 0.0], [0.01, 0.055], [0.25, 0.05], [0.27, 0.045], [0.5, 0.065], [0.52, 0.0]], legs);
    leg.position.x = x;
  }
  const body = lathe(BODY_RINGS.map(([y, rx]) => [y, rx]), top);
  body.scale.z = 0.7;
  for (const x of [-0.2, 0.2]) {
    const arm = lathe([[0.45, 0], [0.46, 0.035], [0.78, 0.045], [0.8, 0]], dress ? top : paint);
    arm.position.x = x;
    const hand = mesh(sphere(c, 0.035, 8, 6), joint);
    hand.position.set(x, 0.45 * H, 0);
    g.add(hand);
  }
  const head = mesh(sphere(c, 0.1, 12, 10), paint);
  head.scale.set(0.9, 1.1, 1);
  head.position.y = 0.92 * H;
  g.add(head);
  if (dress?.apron) block(c, g, -0.14, 0.14, 0.5 * H, 0.8 * H, 0.08, 0.1, mats.plain(dress.under ?? "#f2f0ec"));
  if (dress?.hat === "toque") {
    const hat = mesh(cylinder(c, 0.1, 0.08, 0.2, 10), mats.plain("#f2f0ec"));
    hat.position.y = 1.04 * H;
    g.add(hat);
  } else if (dress?.hat) {
    const brim = mesh(cylinder(c, dress.hat === "brim" ? 0.2 : 0.13, dress.hat === "brim" ? 0.2 : 0.13, 0.02, 12), mats.plain(dress.hat === "hard" ? "#f2c230" : dress.top));
    brim.position.y = 0.99 * H;
    const crown = mesh(sphere(c, 0.105, 10, 6, Math.PI / 2), mats.plain(dress.hat === "hard" ? "#f2c230" : dress.top));
    crown.position.y = 0.99 * H;
    g.add(brim, crown);
  } else if (!dress) {
    const belt = block(c, g, -0.15, 0.15, 0.52 * H, 0.54 * H, -0.08, 0.08, mats.plain("#5d5b58"));
    belt.castShadow = false;
  }
  return g;
}

/** A staff member's figure in their room (the k-th placed there), with its label. */
export function staff_figure(c: Ctx, s: StaffPlacement, member: { id: string; name: string }, room: HouseRoom, k: number): void {
  const { plan } = c;
  const x = room.x + room.w - 0.65;
  const y = room.y + room.h - 0.7 - k;
  if (y - room.y < 0.5) return;
  const g = figure(c, s.agentId);
  const base = slab_top(plan, room);
  g.position.set(sx(c, x), base, sz(c, y));
  g.rotation.y = Math.PI / 4;
  c.holder.add(g);
  g.traverse((o) => {
    if ((o as THREE.Mesh).isMesh) tag(c, o, { kind: "staff", id: s.agentId, floor: room.floor, tip: member.name });
  });
  c.labels.push({ kind: "staff", id: s.agentId, text: member.name, floor: room.floor, at: new THREE.Vector3(sx(c, x), base + 1.85, sz(c, y)), walls: true, area: 0, colour: `hsl(${name_hue(member.name)}, 45%, 52%)` });
}

// ---- vehicles ----

export function vehicle_facing(c: Pick<Ctx, "garages" | "facing">, room: HouseRoom): Vec {
  if (room.kind === "garage") {
    const door = c.garages.find((d) => d.garageId === room.id)?.door;
    if (door) return SIDE_OUT[door.side];
  }
  return c.facing;
}

function vehicleMesh(c: Ctx, v: HouseVehicle): THREE.Group {
  const [w, l, clear, bodyH, cabH, cabL, cabOff, bed, wheelR, tyreW] = VEHICLE_SHAPES[v.kind];
  const { mats } = c;
  const g = new THREE.Group();
  const body = mats.plain(v.color);
  block(c, g, -w / 2, w / 2, clear, clear + bodyH, -l / 2, l / 2, body);
  const cz = cabOff - (bed ? bed / 2 : 0) * 0;
  block(c, g, -w / 2 + 0.12, w / 2 - 0.12, clear + bodyH, clear + bodyH + cabH, cz - cabL / 2, cz + cabL / 2, mats.plain("#8fb7d9"));
  block(c, g, -w / 2 + 0.14, w / 2 - 0.14, clear + bodyH + cabH - 0.05, clear + bodyH + cabH + 0.02, cz - cabL / 2 + 0.1, cz + cabL / 2 - 0.1, body);
  if (bed) block(c, g, -w / 2, w / 2, clear + bodyH, clear + bodyH + 0.35, -l / 2, -l / 2 + bed, body);
  const tyre = mats.plain("#1e2126");
  const hub = mats.plain("#c9ccd2");
  for (const zx of [l / 2 - 0.9, -l / 2 + 0.9])
    for (const xx of [-w / 2 + tyreW / 2 - 0.05, w / 2 - tyreW / 2 + 0.05]) {
      const wheel = mesh(cylinder(c, wheelR, wheelR, tyreW, 14), tyre);
      wheel.rotation.z = Math.PI / 2;
      wheel.position.set(xx, wheelR, zx);
      const cap = mesh(cylinder(c, wheelR * 0.5, wheelR * 0.5, tyreW + 0.02, 10), hub);
      cap.rotation.z = Math.PI / 2;
      cap.position.copy(wheel.position);
      g.add(wheel, cap);
    }
  for (const xx of [-w / 2 + 0.3, w / 2 - 0.3]) {
    block(c, g, xx - 0.18, xx + 0.18, clear + bodyH - 0.2, clear + bodyH - 0.08, l / 2, l / 2 + 0.03, mats.plain("#fff1b8"));
    block(c, g, xx - 0.18, xx + 0.18, clear + bodyH - 0.2, clear + bodyH - 0.08, -l / 2 - 0.03, -l / 2, mats.plain("#d63b3b"));
  }
  const bumper = mats.plain("#3a3f4a");
  block(c, g, -w / 2, w / 2, clear, clear + 0.14, l / 2, l / 2 + 0.08, bumper);
  block(c, g, -w / 2, w / 2, clear, clear + 0.14, -l / 2 - 0.08, -l / 2, bumper);
  if (v.ev) block(c, g, w / 2 - 0.35, w / 2 - 0.15, clear + bodyH - 0.3, clear + bodyH - 0.18, -l / 2 - 0.04, -l / 2, mats.plain("#34d399", { emissive: "#34d399" }));
  return g;
}

/** The vehicles parked in a garage or driveway, as many as fit side by side. */
export function parked(c: Ctx, room: HouseRoom, parked: readonly HouseVehicle[]): void {
  const { plan } = c;
  const facing = vehicle_facing(c, room);
  const acrossX = facing.y !== 0;
  const across = acrossX ? room.w : room.h;
  const depth = acrossX ? room.h : room.w;
  const longest = Math.max(...parked.map((v) => VEHICLE_SHAPES[v.kind][1]));
  const slots = parking_slots(across, depth, parked.length, longest);
  const y = slab_top(plan, room);
  for (let i = 0; i < slots.drawn; i++) {
    const v = parked[i];
    const g = vehicleMesh(c, v);
    const off = (i - (slots.drawn - 1) / 2) * slots.spacing;
    const shift = Math.max(0, VEHICLE_SHAPES[v.kind][1] / 2 - depth / 2 + 0.2);
    const cx = room.x + room.w / 2 + (acrossX ? off : 0) + facing.x * shift;
    const cz = room.y + room.h / 2 + (acrossX ? 0 : off) + facing.y * shift;
    g.position.set(sx(c, cx), y, sz(c, cz));
    g.rotation.y = Math.atan2(facing.x, facing.y);
    c.holder.add(g);
    g.traverse((o) => {
      if ((o as THREE.Mesh).isMesh) tag(c, o, { kind: "vehicle", id: v.id, floor: room.floor, tip: `${v.name} · ${v.ev ? "Electric" : "Gas"}` });
    });
  }
}
