// A room scan turned into a tile plan: the scan straightened to its walls,
// the rooms found between them and labelled from the scan's sections,
// snapped to 3-foot tiles, with doors and windows on the room sides and
// straight stairs.

import type { HouseOpening, HousePlan, HouseRoom, HouseStair, RoomKind, Side } from "../plan/kinds";
import { order_plan, slug } from "../plan/model";
import { fill_room_colours, style_palette } from "../plan/styles";
import { plural } from "../../lib/helpers";

export const TILE_M = 0.9144;
const CLUSTER_M = 0.2;
const SIDE_MARGIN_M = 0.45;
const STAIR_MIN_M = 1.5;
const GRID_MAX = 64;

export interface ScanSurface {
  story: number;
  dimensions: (number | null)[];
  transform: (number | null)[];
}
export interface ScanFloor {
  story: number;
  transform: (number | null)[];
  corners: (number | null)[][];
}
export interface ScanSection {
  story: number;
  label: string;
  center: (number | null)[];
}
export interface RoomScan {
  storyNames: (string | null)[];
  walls: ScanSurface[];
  doors: ScanSurface[];
  windows: ScanSurface[];
  openings: ScanSurface[];
  floors: ScanFloor[];
  sections: ScanSection[];
  stairs: ScanSurface[];
}

export interface ScanReport {
  areaM2: number;
  snappedAreaM2: number;
  doors: number;
  windows: number;
  unplaced: number;
  roomsPerFloor: { floor: number; name: string; rooms: string[] }[];
  notes: string[];
}

const LABELS: Record<string, [RoomKind, string]> = {
  livingRoom: ["living", "Living room"],
  kitchen: ["kitchen", "Kitchen"],
  diningRoom: ["dining", "Dining room"],
  bedroom: ["bedroom", "Bedroom"],
  bathroom: ["bathroom", "Bathroom"],
  livingOrDiningRoom: ["living", "Living room"],
  office: ["office", "Office"],
  laundryRoom: ["laundry", "Laundry"],
  garage: ["garage", "Garage"],
  hallway: ["hall", "Hall"],
};
const PRIVATE: readonly RoomKind[] = ["bathroom", "bedroom", "office", "laundry"];
const NAME_ORDER = ["Living room", "Dining room", "Kitchen"];
const label_of = (label: string): [RoomKind, string] => (Object.hasOwn(LABELS, label) ? LABELS[label] : ["other", "Room"]);

const num = (v: number | null | undefined) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const round2 = (n: number) => Math.round(n * 100) / 100;

type Pt = { x: number; y: number };

/** Values grouped (a value joins a group within 0.2 of its first value) and averaged. */
export function cluster_lines(values: number[]): number[] {
  const sorted = [...values].sort((a, b) => a - b);
  const lines: number[] = [];
  let first = NaN;
  let sum = 0;
  let n = 0;
  for (const v of sorted) {
    if (n && v - first <= CLUSTER_M) {
      sum += v;
      n++;
      continue;
    }
    if (n) lines.push(sum / n);
    first = v;
    sum = v;
    n = 1;
  }
  if (n) lines.push(sum / n);
  return lines;
}

const nearest = (lines: number[], v: number) => lines.reduce((b, l) => (Math.abs(l - v) < Math.abs(b - v) ? l : b), lines[0]);

function inside(p: Pt, poly: Pt[]): boolean {
  let inn = false;
  for (let i = 0, j = poly.length - 1; i < poly.length; j = i++) {
    const a = poly[i], b = poly[j];
    if (a.y > p.y !== b.y > p.y && p.x < ((b.x - a.x) * (p.y - a.y)) / (b.y - a.y) + a.x) inn = !inn;
  }
  return inn;
}

interface Seg {
  horizontal: boolean;
  line: number;
  from: number;
  to: number;
}

interface Region {
  story: number;
  cells: number[];
  sections: ScanSection[];
  kind: RoomKind;
  name: string;
  area: number;
  box: { x0: number; y0: number; x1: number; y1: number };
}

type Rect = { x: number; y: number; w: number; h: number };

/** The largest rectangle of set tiles (first found on a tie), or null when none is set. */
function largest_rect(set: Uint8Array, cols: number, rows: number): Rect | null {
  const heights = new Int32Array(cols);
  let best: Rect | null = null;
  let bestArea = 0;
  for (let y = 0; y < rows; y++) {
    for (let x = 0; x < cols; x++) heights[x] = set[y * cols + x] ? heights[x] + 1 : 0;
    for (let x1 = 0; x1 < cols; x1++) {
      let minH = Infinity;
      for (let x0 = x1; x0 >= 0; x0--) {
        minH = Math.min(minH, heights[x0]);
        if (minH === 0) break;
        const area = (x1 - x0 + 1) * minH;
        if (area > bestArea) {
          bestArea = area;
          best = { x: x0, y: y - minH + 1, w: x1 - x0 + 1, h: minH };
        }
      }
    }
  }
  return best;
}

/** The scan turned to its walls' own square: the turn, and the points and wall lines in it. */
interface Frame {
  rot: (x: number, y: number) => Pt;
  centre: (s: { transform: (number | null)[] }) => Pt;
  segment: (s: ScanSurface) => Seg;
}

function straighten(walls: ScanSurface[]): Frame {
  let sx = 0, sy = 0;
  for (const w of walls) {
    const theta = Math.atan2(num(w.transform[2]), num(w.transform[0]));
    const len = num(w.dimensions[0]);
    sx += len * Math.cos(4 * theta);
    sy += len * Math.sin(4 * theta);
  }
  const angle = Math.atan2(sy, sx) / 4;
  const cos = Math.cos(-angle), sin = Math.sin(-angle);
  const rot = (x: number, y: number): Pt => ({ x: x * cos - y * sin, y: x * sin + y * cos });
  const centre = (s: { transform: (number | null)[] }) => rot(num(s.transform[12]), num(s.transform[14]));
  const segment = (s: ScanSurface): Seg => {
    const c = centre(s);
    const d0 = rot(num(s.transform[0]), num(s.transform[2]));
    const len = Math.hypot(d0.x, d0.y) || 1;
    const half = num(s.dimensions[0]) / 2;
    const a = { x: c.x - (d0.x / len) * half, y: c.y - (d0.y / len) * half };
    const b = { x: c.x + (d0.x / len) * half, y: c.y + (d0.y / len) * half };
    const horizontal = Math.abs(b.x - a.x) >= Math.abs(b.y - a.y);
    return horizontal
      ? { horizontal, line: (a.y + b.y) / 2, from: Math.min(a.x, b.x), to: Math.max(a.x, b.x) }
      : { horizontal, line: (a.x + b.x) / 2, from: Math.min(a.y, b.y), to: Math.max(a.y, b.y) };
  };
  return { rot, centre, segment };
}

/** A story's cells: between each pair of neighbouring wall lines across and down. */
interface Grid {
  xs: number[];
  ys: number[];
  nx: number;
  ny: number;
}

const cell_ij = (g: Grid, c: number): [number, number] => {
  const i = c % g.nx;
  return [i, (c - i) / g.nx];
};
const cell_centre = (g: Grid, c: number): Pt => {
  const [i, j] = cell_ij(g, c);
  return { x: (g.xs[i] + g.xs[i + 1]) / 2, y: (g.ys[j] + g.ys[j + 1]) / 2 };
};
const cell_area = (g: Grid, c: number) => {
  const [i, j] = cell_ij(g, c);
  return (g.xs[i + 1] - g.xs[i]) * (g.ys[j + 1] - g.ys[j]);
};
const cell_at = (g: Grid, p: Pt): number => {
  const i = g.xs.findIndex((x, n) => n < g.nx && x <= p.x && p.x < g.xs[n + 1]);
  const j = g.ys.findIndex((y, n) => n < g.ny && y <= p.y && p.y < g.ys[n + 1]);
  return i < 0 || j < 0 ? -1 : j * g.nx + i;
};

/** A story's walls snapped to its lines, its floor outlines, and the grid of cells; null when it has too few lines. */
function story_lines(scan: RoomScan, story: number, frame: Frame): { segs: Seg[]; outlines: Pt[][]; grid: Grid } | null {
  const segs = scan.walls.filter((w) => w.story === story).map(frame.segment);
  const outlines = scan.floors
    .filter((f) => f.story === story)
    .map((f) => {
      const t = f.transform.map(num);
      return f.corners.map((c) => {
        const [cx, cy, cz] = [num(c[0]), num(c[1]), num(c[2])];
        return frame.rot(t[0] * cx + t[4] * cy + t[8] * cz + t[12], t[2] * cx + t[6] * cy + t[10] * cz + t[14]);
      });
    })
    .filter((o) => o.length >= 3);
  const xs = cluster_lines([...segs.filter((s) => !s.horizontal).map((s) => s.line), ...outlines.flat().map((p) => p.x)]);
  const ys = cluster_lines([...segs.filter((s) => s.horizontal).map((s) => s.line), ...outlines.flat().map((p) => p.y)]);
  if (xs.length < 2 || ys.length < 2) return null;
  for (const s of segs) s.line = nearest(s.horizontal ? ys : xs, s.line);
  return { segs, outlines, grid: { xs, ys, nx: xs.length - 1, ny: ys.length - 1 } };
}

/** The cells inside the floor outlines, joined where no wall stands between them: each cell's region and each region's cells. */
function flood_regions(g: Grid, segs: Seg[], outlines: Pt[][]): { region: Int32Array; found: number[][] } {
  const { xs, ys, nx, ny } = g;
  const home = new Uint8Array(nx * ny);
  for (let c = 0; c < nx * ny; c++) home[c] = !outlines.length || outlines.some((o) => inside(cell_centre(g, c), o)) ? 1 : 0;
  const vertical = segs.filter((s) => !s.horizontal);
  const horizontal = segs.filter((s) => s.horizontal);
  const wall_on = (list: Seg[], line: number, mid: number) =>
    list.some((s) => s.line === line && s.from - CLUSTER_M <= mid && mid <= s.to + CLUSTER_M);
  const region = new Int32Array(nx * ny).fill(-1);
  const found: number[][] = [];
  for (let start = 0; start < nx * ny; start++) {
    if (!home[start] || region[start] >= 0) continue;
    const id = found.length;
    const cells: number[] = [start];
    region[start] = id;
    for (let q = 0; q < cells.length; q++) {
      const c = cells[q];
      const [i, j] = cell_ij(g, c);
      const midY = (ys[j] + ys[j + 1]) / 2, midX = (xs[i] + xs[i + 1]) / 2;
      const next: [number, boolean][] = [
        [c - 1, i > 0 && !wall_on(vertical, xs[i], midY)],
        [c + 1, i < nx - 1 && !wall_on(vertical, xs[i + 1], midY)],
        [c - nx, j > 0 && !wall_on(horizontal, ys[j], midX)],
        [c + nx, j < ny - 1 && !wall_on(horizontal, ys[j + 1], midX)],
      ];
      for (const [n, open] of next)
        if (open && home[n] && region[n] < 0) {
          region[n] = id;
          cells.push(n);
        }
    }
    found.push(cells);
  }
  return { region, found };
}

type Part = { cells: number[]; sections: ScanSection[] };

/**
 * Each region with its scan sections; a region holding a private room (a
 * bedroom, a bathroom...) beside other sections is split by the nearest
 * section, since the scan has no wall there.
 */
function split_parts(scan: RoomScan, story: number, k: number, frame: Frame, g: Grid, regions: { region: Int32Array; found: number[][] }, notes: string[]): Part[] {
  const { region, found } = regions;
  const held: ScanSection[][] = found.map(() => []);
  const centres = new Map<ScanSection, Pt>();
  for (const s of scan.sections.filter((s) => s.story === story)) {
    const p = frame.rot(num(s.center[0]), num(s.center[2]));
    centres.set(s, p);
    const c = cell_at(g, p);
    if (c >= 0 && region[c] >= 0) held[region[c]].push(s);
  }
  const parts: Part[] = [];
  found.forEach((cells, r) => {
    const secs = held[r];
    if (!(secs.length > 1 && secs.some((s) => PRIVATE.includes(label_of(s.label)[0])))) {
      parts.push({ cells, sections: secs });
      return;
    }
    const own = secs.map(() => [] as number[]);
    for (const c of cells) {
      const p = cell_centre(g, c);
      let best = 0;
      secs.forEach((s, n) => {
        const q = centres.get(s)!, b = centres.get(secs[best])!;
        if (Math.hypot(q.x - p.x, q.y - p.y) < Math.hypot(b.x - p.x, b.y - p.y)) best = n;
      });
      own[best].push(c);
    }
    const rest: number[] = [];
    const restSecs: ScanSection[] = [];
    secs.forEach((s, n) => {
      if (PRIVATE.includes(label_of(s.label)[0])) {
        if (own[n].length) parts.push({ cells: own[n], sections: [s] });
        notes.push(`Floor ${k + 1}: the scan has no wall between the ${label_of(s.label)[1].toLowerCase()} and the space beside it, so its edge is estimated.`);
      } else {
        rest.push(...own[n]);
        restSecs.push(s);
      }
    });
    if (rest.length) parts.push({ cells: rest, sections: restSecs });
  });
  return parts;
}

/** A part's kind and name: from its sections, else stairs, a hall, a closet or a room by its shape. */
function name_part(part: Part, box: Region["box"], area: number, hasStairs: boolean): [RoomKind, string] {
  const named = part.sections.filter((s) => s.label !== "unidentified").map((s) => label_of(s.label));
  const names = [...new Map(named.map(([kind, n]) => [n, kind])).entries()];
  names.sort((a, b) => {
    const ia = NAME_ORDER.indexOf(a[0]), ib = NAME_ORDER.indexOf(b[0]);
    return (ia < 0 ? NAME_ORDER.length : ia) - (ib < 0 ? NAME_ORDER.length : ib);
  });
  if (names.length > 1) {
    const shown = names.map(([n], i) => (i === 0 ? n : n.toLowerCase()));
    return [names[0][1], `${shown.slice(0, -1).join(", ")} and ${shown[shown.length - 1]}`];
  }
  if (names.length === 1) return [names[0][1], names[0][0]];
  if (hasStairs) return ["hall", "Stairs"];
  if (Math.min(box.x1 - box.x0, box.y1 - box.y0) <= 1.3) return ["hall", "Hall"];
  if (area < 2.5) return ["other", "Closet"];
  return ["other", "Room"];
}

/** A story's regions, each part named and boxed; parts with no section and under 1 m² are dropped. */
function story_regions(scan: RoomScan, story: number, k: number, frame: Frame, countedStairs: ScanSurface[], notes: string[]): { regions: Region[]; grid: Grid } | null {
  const lines = story_lines(scan, story, frame);
  if (!lines) return null;
  const g = lines.grid;
  const parts = split_parts(scan, story, k, frame, g, flood_regions(g, lines.segs, lines.outlines), notes);
  const regions: Region[] = [];
  for (const part of parts) {
    const area = part.cells.reduce((s, c) => s + cell_area(g, c), 0);
    if (!part.sections.length && area < 1) continue;
    let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
    for (const c of part.cells) {
      const [i, j] = cell_ij(g, c);
      x0 = Math.min(x0, g.xs[i]); x1 = Math.max(x1, g.xs[i + 1]);
      y0 = Math.min(y0, g.ys[j]); y1 = Math.max(y1, g.ys[j + 1]);
    }
    const box = { x0, y0, x1, y1 };
    const hasStairs = countedStairs.some((s) => s.story === story && part.cells.includes(cell_at(g, frame.centre(s))));
    const [kind, name] = name_part(part, box, area, hasStairs);
    regions.push({ story, cells: part.cells, sections: part.sections, kind, name, area, box });
  }
  return { regions, grid: g };
}

type PlanRoom = Omit<HouseRoom, "floorColor" | "wallColor">;

/** Room names numbered per floor ("Bedroom 2") and ids kept unique. */
function room_namer() {
  const ids = new Set<string>();
  const perName = new Map<string, number>();
  const numbered = (floor: number, base: string) => {
    const key = `${floor}\n${base}`;
    const n = (perName.get(key) ?? 0) + 1;
    perName.set(key, n);
    return n === 1 ? base : `${base} ${n}`;
  };
  const new_id = (roomName: string, floor: number) => {
    const base = slug(`${roomName}-f${floor + 1}`) || "room";
    let id = base;
    for (let n = 2; ids.has(id); n++) id = `${base}-${n}`;
    ids.add(id);
    return id;
  };
  return { numbered, new_id };
}

/** A region's tiles, as a set over its bounding box of tiles; null when it covers no tile. */
function region_tiles(r: Region, g: Grid, tile: (v: number, lo: number) => number, minX: number, minY: number) {
  const boxes = r.cells.map((c) => {
    const [i, j] = cell_ij(g, c);
    return { x0: tile(g.xs[i], minX), x1: tile(g.xs[i + 1], minX), y0: tile(g.ys[j], minY), y1: tile(g.ys[j + 1], minY) };
  });
  const bx = Math.min(...boxes.map((b) => b.x0)), by = Math.min(...boxes.map((b) => b.y0));
  const cols = Math.max(...boxes.map((b) => b.x1)) - bx, rows = Math.max(...boxes.map((b) => b.y1)) - by;
  if (cols <= 0 || rows <= 0) return null;
  const set = new Uint8Array(cols * rows);
  for (const b of boxes) for (let y = b.y0; y < b.y1; y++) set.fill(1, (y - by) * cols + b.x0 - bx, (y - by) * cols + b.x1 - bx);
  return { set, bx, by, cols, rows };
}

/**
 * The regions snapped to tiles and cut into rectangles, largest first: the
 * first keeps the region's name, strips one tile wide become halls, single
 * tiles are left out, and what lies past the largest plan is cut off.
 */
function rooms_from_regions(regions: Region[], grids: Map<number, Grid>, floorOf: Map<number, number>, minX: number, minY: number) {
  const tile = (v: number, lo: number) => Math.round((v - lo) / TILE_M);
  const rooms: PlanRoom[] = [];
  const lists = new Map<number, string[]>();
  const { numbered, new_id } = room_namer();
  let tiny = 0;
  let cut = false;
  for (const r of regions) {
    const floor = floorOf.get(r.story)!;
    const tiles = region_tiles(r, grids.get(r.story)!, tile, minX, minY);
    if (!tiles) continue;
    const { set, bx, by, cols, rows } = tiles;
    let firstName: string | null = null;
    const list = lists.get(floor) ?? [];
    lists.set(floor, list);
    for (let rect = largest_rect(set, cols, rows); rect; rect = largest_rect(set, cols, rows)) {
      for (let y = rect.y; y < rect.y + rect.h; y++) set.fill(0, y * cols + rect.x, y * cols + rect.x + rect.w);
      let placed: Rect = { x: rect.x + bx, y: rect.y + by, w: rect.w, h: rect.h };
      if (placed.x + placed.w > GRID_MAX || placed.y + placed.h > GRID_MAX) {
        cut = true;
        if (placed.x >= GRID_MAX || placed.y >= GRID_MAX) continue;
        placed = { ...placed, w: Math.min(placed.w, GRID_MAX - placed.x), h: Math.min(placed.h, GRID_MAX - placed.y) };
      }
      let roomName: string, kind: RoomKind;
      if (firstName === null) {
        roomName = firstName = numbered(floor, r.name);
        kind = r.kind;
        list.push(roomName);
      } else if (rect.w * rect.h === 1) {
        tiny++;
        continue;
      } else if (rect.w === 1 || rect.h === 1) {
        roomName = numbered(floor, "Hall");
        kind = "hall";
        list.push(roomName);
      } else {
        roomName = firstName;
        kind = r.kind;
      }
      rooms.push({ id: new_id(roomName, floor), name: roomName, kind, ...placed, floor });
    }
  }
  return { rooms, lists, tiny, cut };
}

/** Doors and windows on the nearest room side within the margin; the rest are counted as unplaced. */
function place_openings(scan: RoomScan, rooms: PlanRoom[], frame: Frame, floorOf: Map<number, number>, minX: number, minY: number) {
  const margin = SIDE_MARGIN_M / TILE_M;
  const openings: HouseOpening[] = [];
  let unplaced = 0;
  const place = (s: ScanSurface, kind: "door" | "window") => {
    const floor = floorOf.get(s.story);
    const c = frame.centre(s);
    const tx = (c.x - minX) / TILE_M, ty = (c.y - minY) / TILE_M;
    let best: { room: PlanRoom; side: Side; d: number; pos: number; len: number } | null = null;
    for (const r of rooms) {
      if (r.floor !== floor) continue;
      const sides: [Side, number, number, number, number][] = [
        ["n", r.y, ty, tx - r.x, r.w],
        ["s", r.y + r.h, ty, tx - r.x, r.w],
        ["w", r.x, tx, ty - r.y, r.h],
        ["e", r.x + r.w, tx, ty - r.y, r.h],
      ];
      for (const [side, line, v, pos, len] of sides) {
        const d = Math.abs(v - line);
        if (d > margin || pos < -margin || pos > len + margin) continue;
        if (!best || d < best.d) best = { room: r, side, d, pos, len };
      }
    }
    if (!best) {
      unplaced++;
      return;
    }
    const at = Math.min(best.len - 1, Math.max(0, Math.floor(best.pos)));
    openings.push({ id: `${best.room.id}-${best.side}-${kind}-${openings.length + 1}`, roomId: best.room.id, side: best.side, at, kind });
  };
  for (const s of [...scan.doors, ...scan.openings]) place(s, "door");
  for (const s of scan.windows) place(s, "window");
  return { openings, unplaced };
}

/** Straight stairs going up, three tiles long, kept inside their room; none on the top story, none twice in one spot. */
function place_stairs(countedStairs: ScanSurface[], stories: number[], rooms: PlanRoom[], frame: Frame, floorOf: Map<number, number>, minX: number, minY: number): HouseStair[] {
  const top = stories[stories.length - 1];
  const stairs: HouseStair[] = [];
  for (const s of countedStairs) {
    const floor = floorOf.get(s.story);
    if (floor === undefined || (stories.length > 1 && s.story === top)) continue;
    const t = s.transform.map(num);
    const alongZ = num(s.dimensions[2]) >= num(s.dimensions[0]);
    const up = frame.rot(-(alongZ ? t[8] : t[0]), -(alongZ ? t[10] : t[2]));
    const dir: Side = Math.abs(up.x) > Math.abs(up.y) ? (up.x > 0 ? "e" : "w") : up.y > 0 ? "s" : "n";
    const c = frame.centre(s);
    const cx = (c.x - minX) / TILE_M, cy = (c.y - minY) / TILE_M;
    const ns = dir === "n" || dir === "s";
    let x = ns ? Math.floor(cx) : Math.round(cx - 1.5);
    let y = ns ? Math.round(cy - 1.5) : Math.floor(cy);
    const w = ns ? 1 : 3, h = ns ? 3 : 1;
    const room = rooms.find((r) => r.floor === floor && r.x <= Math.floor(cx) && Math.floor(cx) < r.x + r.w && r.y <= Math.floor(cy) && Math.floor(cy) < r.y + r.h);
    if (room && room.w >= w && room.h >= h) {
      x = Math.min(Math.max(x, room.x), room.x + room.w - w);
      y = Math.min(Math.max(y, room.y), room.y + room.h - h);
    }
    x = Math.max(0, x);
    y = Math.max(0, y);
    if (stairs.some((o) => o.floor === floor && Math.abs(o.x - x) <= 1 && Math.abs(o.y - y) <= 1)) continue;
    stairs.push({ id: `stairs-${stairs.length + 1}`, kind: "straight", x, y, floor, dir });
  }
  return stairs;
}

/** The notes on what the plan left out. */
function left_out_notes(o: { tiny: number; unplaced: number; steps: number; cut: boolean }): string[] {
  const { tiny, unplaced, steps } = o;
  const notes: string[] = [];
  if (tiny) notes.push(`${plural(tiny, "tiny corner", "tiny corners")} did not fit the plan and ${tiny === 1 ? "was" : "were"} left out.`);
  if (unplaced)
    notes.push(`${plural(unplaced, "door or window", "doors or windows")} ${unplaced === 1 ? "was" : "were"} not on a room's wall and ${unplaced === 1 ? "was" : "were"} left out.`);
  if (steps) notes.push(`${plural(steps, "step", "steps")} under 1.5 m high ${steps === 1 ? "was" : "were"} not drawn as a staircase.`);
  if (o.cut) notes.push("The scan is bigger than the plan Tovrin can draw, so its far end is cut off.");
  return notes;
}

export function plan_from_scan(scan: RoomScan, name = "My home"): { house: HousePlan; report: ScanReport } {
  const stories = [...new Set([...scan.walls.map((w) => w.story), ...scan.floors.map((f) => f.story)])].sort((a, b) => a - b);
  const floorOf = new Map(stories.map((s, i) => [s, i]));
  const frame = straighten(scan.walls);
  const countedStairs = scan.stairs.filter((s) => num(s.dimensions[1]) >= STAIR_MIN_M);

  const notes: string[] = [];
  const regions: Region[] = [];
  const grids = new Map<number, Grid>();
  for (const story of stories) {
    const found = story_regions(scan, story, floorOf.get(story)!, frame, countedStairs, notes);
    if (!found) continue;
    grids.set(story, found.grid);
    regions.push(...found.regions);
  }

  const minX = regions.length ? Math.min(...regions.map((r) => r.box.x0)) : 0;
  const minY = regions.length ? Math.min(...regions.map((r) => r.box.y0)) : 0;
  const { rooms, lists, tiny, cut } = rooms_from_regions(regions, grids, floorOf, minX, minY);
  const { openings, unplaced } = place_openings(scan, rooms, frame, floorOf, minX, minY);
  const stairs = place_stairs(countedStairs, stories, rooms, frame, floorOf, minX, minY);
  notes.push(...left_out_notes({ tiny, unplaced, steps: scan.stairs.length - countedStairs.length, cut }));

  const style = stories.length > 1 ? "two-storey" : "single";
  const palette = style_palette(style);
  const right = rooms.reduce((m, r) => Math.max(m, r.x + r.w), 0);
  const bottom = rooms.reduce((m, r) => Math.max(m, r.y + r.h), 0);
  const house: HousePlan = order_plan({
    version: 1, name, style, palette,
    grid: { cols: Math.min(GRID_MAX, Math.max(4, right)), rows: Math.min(GRID_MAX, Math.max(4, bottom)) },
    floors: Math.max(1, stories.length),
    rooms: fill_room_colours(rooms, palette),
    devices: [], staff: [],
    openings, exactOpenings: true, stairs,
  });
  const report: ScanReport = {
    areaM2: round2(regions.reduce((s, r) => s + r.area, 0)),
    snappedAreaM2: round2(rooms.reduce((s, r) => s + r.w * r.h, 0) * TILE_M * TILE_M),
    doors: scan.doors.length,
    windows: scan.windows.length,
    unplaced,
    roomsPerFloor: stories.map((story, k) => ({ floor: k, name: scan.storyNames[story] ?? `Floor ${k + 1}`, rooms: lists.get(k) ?? [] })),
    notes,
  };
  return { house, report };
}

/** "Found <n> room(s) on <f> floor(s), ..." for the import's report. */
export function scan_summary(report: ScanReport): string {
  const n = report.roomsPerFloor.reduce((s, f) => s + f.rooms.length, 0);
  return `Found ${plural(n, "room", "rooms")} on ${plural(report.roomsPerFloor.length, "floor", "floors")}, ${report.areaM2} m² in all, with ${plural(report.doors, "door", "doors")} and ${plural(report.windows, "window", "windows")}.`;
}

/**
 * The scanned plan in place of the current one. The scan knows nothing of
 * the household's devices and vehicles, so those found earlier are kept,
 * Unplaced, rather than lost with the old rooms.
 */
export function adopt_scan(current: HousePlan | null, scanned: HousePlan): HousePlan {
  if (!current || (!current.devices.length && !current.vehicles?.length)) return scanned;
  const out: HousePlan = {
    ...scanned,
    devices: current.devices.map((d) => {
      const { x: _x, y: _y, ...rest } = d;
      return { ...rest, roomId: null };
    }),
  };
  if (current.vehicles?.length) out.vehicles = current.vehicles.map((v) => ({ ...v, roomId: null }));
  return order_plan(out);
}
