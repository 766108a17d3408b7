// Benchmark (not a test): the house rules on a plan at every limit (64 by 64
// tiles, 64 floors, 300 rooms, 500 devices, 1,000 openings, 500 pieces of
// landscaping, 2,000 open-wall entries). Prints the median time of the three
// steps every change runs (settle the lock, re-clean the open walls leniently,
// add the yard ring), which must fit in one 16 ms frame, and of normalise_house
// (goal: under 100 ms). Then the editor's two hot paths on the same plan: one
// held-arrow step (nudge of a room, then those three steps) and one draw_wall,
// each to fit in one 16 ms frame.
// cd web && node src/house/bench.mjs

import { createServer } from "vite";

const server = await createServer({ server: { middlewareMode: true }, appType: "custom", logLevel: "error" });
try {
  const model = await server.ssrLoadModule("/src/house/model.ts");
  const { normalise_house, settle_lock, reclean_open_walls, add_yard_ring, unlock_house } = model;
  const { nudge } = await server.ssrLoadModule("/src/house/edit.ts");
  const { draw_wall } = await server.ssrLoadModule("/src/house/walls.ts");

  const rooms = [];
  const kinds = ["living", "kitchen", "bedroom", "office", "hall"];
  for (let floor = 0; floor < 60; floor++)
    for (let k = 0; k < 5; k++) rooms.push({ id: `r${floor}-${k}`, name: `Room ${floor}-${k}`, kind: kinds[k], x: 2 + 12 * k, y: 2, w: 12, h: 60, floor });
  const devices = Array.from({ length: 500 }, (_, i) => ({ id: `d${i}`, name: `Device ${i}`, kind: "light", roomId: rooms[i % 300].id, x: i % 12, y: i % 60 }));
  const openings = Array.from({ length: 1000 }, (_, i) => ({ id: `o${i}`, roomId: rooms[i % 300].id, side: "nsew"[i % 4], at: i % 10, kind: i % 3 ? "window" : "door" }));
  const features = Array.from({ length: 500 }, (_, i) => ({ id: `f${i}`, kind: "shrub", name: `Shrub ${i}`, x: (i % 64) + 0.5, y: Math.floor(i / 64) * 0.25, seed: i }));
  // 2,000 entries: runs of 8 along the four shared walls of each floor.
  const openWalls = [];
  for (let i = 0; openWalls.length < 2000; i++) {
    const floor = i % 60, line = 1 + (Math.floor(i / 60) % 4), part = Math.floor(i / 240) % 7;
    openWalls.push({ floor, dir: "v", x: 2 + 12 * line, y: 2 + 8 * part, len: 8 });
  }
  const stairs = Array.from({ length: 64 }, (_, i) => ({ id: `s${i}`, kind: "straight", x: 3 + (i % 50), y: 3, floor: i % 60, dir: "s" }));
  const staff = Array.from({ length: 50 }, (_, i) => ({ agentId: `a${i}`, roomId: rooms[i].id }));
  const vehicles = Array.from({ length: 50 }, (_, i) => ({ id: `v${i}`, name: `Car ${i}`, kind: "car", ev: false, color: "#8e9aa8", roomId: null }));
  const raw = { version: 1, name: "Limits", style: "two-storey", grid: { cols: 64, rows: 64 }, floors: 64, rooms, devices, staff, openings, openWalls, stairs, vehicles, features, yardRing: 10 };

  const read = normalise_house(raw);
  if (!read.ok) throw new Error(read.error);
  const base = unlock_house(read.house);
  const next = { ...base, rooms: base.rooms.map((r, i) => (i === 7 ? { ...r, w: r.w - 1 } : r)), openWalls };
  console.log(`plan: ${base.rooms.length} rooms, ${base.devices.length} devices, ${(base.openings ?? []).length} openings, ${base.features.length} features, ${openWalls.length} open-wall entries, ${base.floors} floors, ${base.grid.cols} by ${base.grid.rows}`);

  const median = (f, runs) => {
    for (let i = 0; i < 30; i++) f();
    const times = [];
    for (let i = 0; i < runs; i++) {
      const t = performance.now();
      f();
      times.push(performance.now() - t);
    }
    times.sort((a, b) => a - b);
    return { median: times[Math.floor(runs / 2)], worst: times[runs - 1] };
  };
  const change = median(() => add_yard_ring(reclean_open_walls(settle_lock(base, next))), 60);
  const parts = {
    settle_lock: median(() => settle_lock(base, next), 60).median,
    clean_open_walls: median(() => reclean_open_walls(next), 60).median,
    add_yard_ring: median(() => add_yard_ring(next), 60).median,
  };
  const norm = median(() => normalise_house(raw), 30);
  const ms = (n) => `${n.toFixed(2)} ms`;
  console.log(`one change (settle_lock + lenient clean_open_walls + add_yard_ring): median ${ms(change.median)}, worst ${ms(change.worst)} (goal under 16 ms)`);
  console.log(`  of which: ${Object.entries(parts).map(([k, v]) => `${k} ${ms(v)}`).join(", ")}`);
  console.log(`normalise_house: median ${ms(norm.median)}, worst ${ms(norm.worst)} (goal under 100 ms)`);

  const step = (sel, n) => {
    const r = nudge(base, sel, n);
    return r.ok ? add_yard_ring(reclean_open_walls(settle_lock(base, r.house))) : r;
  };
  const free = median(() => step({ kind: "room", id: "r0-4" }, { dx: 1, dy: 0, dw: 0, dh: 0 }), 60);
  // Shift+arrow into a neighbour: every move from 4 down to 1 is tried and refused.
  const blocked = median(() => step({ kind: "room", id: "r0-0" }, { dx: 4, dy: 0, dw: 0, dh: 0 }), 60);
  const wall = median(() => {
    const r = draw_wall(base, "r0-0", "v", 8);
    if (!r.ok) throw new Error(r.reason);
    return add_yard_ring(reclean_open_walls(settle_lock(base, r.house)));
  }, 60);
  console.log(`held-arrow step (nudge of a room + set_house steps): median ${ms(free.median)}, worst ${ms(free.worst)} (goal under 16 ms)`);
  console.log(`  Shift+arrow refused at every length (4 tries): median ${ms(blocked.median)}, worst ${ms(blocked.worst)}`);
  console.log(`draw_wall (+ set_house steps): median ${ms(wall.median)}, worst ${ms(wall.worst)} (goal under 16 ms)`);
} finally {
  await server.close();
}
