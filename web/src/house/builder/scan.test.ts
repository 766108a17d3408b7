import { describe, expect, it } from "vitest";
import { TILE_M, adopt_scan, plan_from_scan, scan_summary, type RoomScan, type ScanSurface } from "./scan";

type P = [number, number];
const T = TILE_M;

// A synthetic scan drawn in metres on the ground plane (x, z), turned by `turn` degrees.
function builder(turn = 0) {
  const a = (turn * Math.PI) / 180;
  const r = ([x, z]: P): P => [x * Math.cos(a) - z * Math.sin(a), x * Math.sin(a) + z * Math.cos(a)];
  const scan: RoomScan = { storyNames: [null, null], walls: [], doors: [], windows: [], openings: [], floors: [], sections: [], stairs: [] };
  const surface = (p: P, q: P, story: number, height: number, depth = 0): ScanSurface => {
    const [x1, z1] = r(p), [x2, z2] = r(q);
    const len = Math.hypot(x2 - x1, z2 - z1);
    const ux = (x2 - x1) / len, uz = (z2 - z1) / len;
    return { story, dimensions: [len, height, depth], transform: [ux, 0, uz, 0, 0, 1, 0, 0, -uz, 0, ux, 0, (x1 + x2) / 2, height / 2, (z1 + z2) / 2, 1] };
  };
  const b = {
    scan,
    wall: (p: P, q: P, story = 0) => (scan.walls.push(surface(p, q, story, 2.5)), b),
    box: (x0: number, z0: number, x1: number, z1: number, story = 0) =>
      b.wall([x0, z0], [x1, z0], story).wall([x1, z0], [x1, z1], story).wall([x1, z1], [x0, z1], story).wall([x0, z1], [x0, z0], story),
    outline: (points: P[], story = 0) => {
      scan.floors.push({ story, transform: [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1], corners: points.map((p) => { const [x, z] = r(p); return [x, 0, z]; }) });
      return b;
    },
    section: (label: string, at: P, story = 0) => {
      const [x, z] = r(at);
      scan.sections.push({ story, label, center: [x, 0, z] });
      return b;
    },
    door: (p: P, q: P, story = 0) => (scan.doors.push(surface(p, q, story, 2)), b),
    window: (p: P, q: P, story = 0) => (scan.windows.push(surface(p, q, story, 1)), b),
    // A stair running along z from p to q (depth along its run).
    stair: (p: P, q: P, height: number, story = 0) => {
      const [x1, z1] = r(p), [x2, z2] = r(q);
      const len = Math.hypot(x2 - x1, z2 - z1);
      const ux = (x2 - x1) / len, uz = (z2 - z1) / len;
      // z axis points down the run, so "up" (its negation) points from q back to p.
      scan.stairs.push({ story, dimensions: [1, height, len], transform: [uz, 0, -ux, 0, 0, 1, 0, 0, ux, 0, uz, 0, (x1 + x2) / 2, height / 2, (z1 + z2) / 2, 1] });
      return b;
    },
  };
  return b;
}

const rects = (rooms: { name: string; kind: string; x: number; y: number; w: number; h: number; floor: number }[]) =>
  rooms.map((r) => `${r.name}|${r.kind}|${r.floor}|${r.x},${r.y} ${r.w}x${r.h}`);

describe("plan_from_scan", () => {
  it("straightens walls at 30° to the axes onto the grid lines, and places a door and windows on the sides", () => {
    const b = builder(30).box(0, 0, 4 * T, 3 * T).box(4 * T, 0, 9 * T, 3 * T)
      .section("bedroom", [2 * T, 1.5 * T]).section("kitchen", [6 * T, 1.5 * T])
      .door([4 * T, 1 * T], [4 * T, 2 * T]).window([1 * T, 0], [2 * T, 0]).window([20, 20], [21, 20]);
    const { house, report } = plan_from_scan(b.scan, "Scanned");
    expect(rects(house.rooms)).toEqual(["Bedroom|bedroom|0|0,0 4x3", "Kitchen|kitchen|0|4,0 5x3"]);
    expect(house.openings).toEqual([
      { id: "bedroom-f1-e-door-1", roomId: "bedroom-f1", side: "e", at: 1, kind: "door" },
      { id: "bedroom-f1-n-window-2", roomId: "bedroom-f1", side: "n", at: 1, kind: "window" },
    ]);
    expect(house).toMatchObject({ name: "Scanned", style: "single", floors: 1, exactOpenings: true, grid: { cols: 9, rows: 4 }, devices: [], staff: [] });
    expect(report.unplaced).toBe(1);
    expect(report.notes).toEqual(["1 door or window was not on a room's wall and was left out."]);
    expect(scan_summary(report)).toBe(`Found 2 rooms on 1 floor, ${report.areaM2} m² in all, with 1 door and 2 windows.`);
    expect(report.areaM2).toBeCloseTo(27 * T * T, 1);
  });

  it("makes an open-plan living and dining area one living room with both names", () => {
    const b = builder().box(0, 0, 8, 4).section("diningRoom", [6, 2]).section("livingRoom", [2, 2]).section("unidentified", [4, 2]);
    const { house } = plan_from_scan(b.scan);
    expect(house.rooms.map((r) => [r.name, r.kind])).toEqual([["Living room and dining room", "living"]]);
  });

  it("gives a bedroom without a wall to the hall its own room, with the estimated-edge note", () => {
    // A stub of wall from the top does not reach the middle of the edge between them.
    const b = builder().outline([[0, 0], [6 * T, 0], [6 * T, 4 * T], [0, 4 * T]]).box(0, 0, 6 * T, 4 * T).wall([3 * T, 0], [3 * T, 1.2 * T])
      .section("bedroom", [1.5 * T, 2 * T]).section("hallway", [4.5 * T, 2 * T]);
    const { house, report } = plan_from_scan(b.scan);
    expect(rects(house.rooms)).toEqual(["Bedroom|bedroom|0|0,0 3x4", "Hall|hall|0|3,0 3x4"]);
    expect(report.notes).toEqual(["Floor 1: the scan has no wall between the bedroom and the space beside it, so its edge is estimated."]);
  });

  it("cuts an L-shaped room into two pieces sharing the name and drops a 1-tile corner", () => {
    const L: P[] = [[0, 0], [7 * T, 0], [7 * T, 1 * T], [6 * T, 1 * T], [6 * T, 2 * T], [4 * T, 2 * T], [4 * T, 4 * T], [0, 4 * T]];
    const b = builder().outline(L).section("office", [2 * T, 1.5 * T]);
    L.forEach((p, i) => b.wall(p, L[(i + 1) % L.length]));
    const { house, report } = plan_from_scan(b.scan);
    expect(rects(house.rooms)).toEqual(["Office|office|0|0,0 4x4", "Office|office|0|4,0 2x2"]);
    expect(house.rooms.map((r) => r.id)).toEqual(["office-f1", "office-f1-2"]);
    expect(report.notes).toEqual(["1 tiny corner did not fit the plan and was left out."]);
    expect(report.roomsPerFloor).toEqual([{ floor: 0, name: "Floor 1", rooms: ["Office"] }]);
  });

  it("reports a 0.5 m step, draws the ground stair of a two-story scan and leaves out the top story's", () => {
    const b = builder().box(0, 0, 6 * T, 5 * T).box(0, 0, 6 * T, 5 * T, 1)
      .section("livingRoom", [3 * T, 2.5 * T]).section("bedroom", [3 * T, 2.5 * T], 1)
      .stair([1.5 * T, 1 * T], [1.5 * T, 4 * T], 2.8).stair([4 * T, 1 * T], [4 * T, 4 * T], 2.8, 1).stair([5 * T, 1 * T], [5 * T, 2 * T], 0.5);
    b.scan.storyNames = ["Downstairs", null];
    const { house, report } = plan_from_scan(b.scan);
    expect(house.style).toBe("two-storey");
    expect(house.floors).toBe(2);
    expect(house.stairs).toEqual([{ id: "stairs-1", kind: "straight", x: 1, y: 1, floor: 0, dir: "n" }]);
    expect(report.notes).toEqual(["1 step under 1.5 m high was not drawn as a staircase."]);
    expect(report.roomsPerFloor.map((f) => f.name)).toEqual(["Downstairs", "Floor 2"]);
  });

  it("cuts off a scan past 64 tiles with its note", () => {
    const b = builder().box(0, 0, 70 * T, 3 * T).section("garage", [35 * T, 1.5 * T]);
    const { house, report } = plan_from_scan(b.scan);
    expect(rects(house.rooms)).toEqual(["Garage|garage|0|0,0 64x3"]);
    expect(house.grid.cols).toBe(64);
    expect(report.notes).toContain("The scan is bigger than the plan Tovrin can draw, so its far end is cut off.");
  });

  it("names rooms without sections from their shape", () => {
    const b = builder().box(0, 0, 1.2, 5).box(1.2, 0, 2.6, 1.5).box(1.2, 1.5, 6, 5).outline([[0, 0], [2.6, 0], [2.6, 1.5], [6, 1.5], [6, 5], [0, 5]]);
    const { house } = plan_from_scan(b.scan);
    expect(house.rooms.map((r) => r.name).sort()).toEqual(["Closet", "Hall", "Room"]);
  });

  it("keeps the devices and vehicles found earlier, Unplaced, when the scan replaces the plan", () => {
    const { house } = plan_from_scan(builder().box(0, 0, 4, 4).section("kitchen", [2, 2]).scan);
    const earlier = { ...house, devices: [{ id: "tv", name: "TV", kind: "tv" as const, roomId: "den", x: 1, y: 1 }], vehicles: [{ id: "car", name: "Car", kind: "car" as const, ev: false, color: "#8e9aa8", roomId: "garage" }] };
    const adopted = adopt_scan(earlier, house);
    expect(adopted.rooms).toEqual(house.rooms);
    expect(adopted.devices).toEqual([{ id: "tv", name: "TV", kind: "tv", roomId: null }]);
    expect(adopted.vehicles?.map((v) => v.roomId)).toEqual([null]);
    expect(adopt_scan(null, house)).toBe(house);
  });
});
