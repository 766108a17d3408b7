// The preview's room-scan reader: any chosen file reads as a sample
// two-storey scan, turned 10° off the axes the way a phone leaves it.

import type { RoomScan, ScanSurface } from "../house/builder/scan";
import { addPreviewBranches } from "./backend";

type P = [number, number];

function sampleScan(turnDegrees: number): RoomScan {
  const a = (turnDegrees * Math.PI) / 180;
  const turn = ([x, z]: P): P => [x * Math.cos(a) - z * Math.sin(a), x * Math.sin(a) + z * Math.cos(a)];
  const surface = (p: P, q: P, story: number, height: number, depth = 0): ScanSurface => {
    const [x1, z1] = turn(p), [x2, z2] = turn(q);
    const len = Math.hypot(x2 - x1, z2 - z1);
    const ux = (x2 - x1) / len, uz = (z2 - z1) / len;
    return { story, dimensions: [len, height, depth], transform: [ux, 0, uz, 0, 0, 1, 0, 0, -uz, 0, ux, 0, (x1 + x2) / 2, height / 2 + story * 2.7, (z1 + z2) / 2, 1] };
  };
  const scan: RoomScan = { storyNames: ["Ground floor", "Upstairs"], walls: [], doors: [], windows: [], openings: [], floors: [], sections: [], stairs: [] };
  const wall = (p: P, q: P, story: number) => scan.walls.push(surface(p, q, story, 2.5));
  const box = (x0: number, z0: number, x1: number, z1: number, story: number) => {
    wall([x0, z0], [x1, z0], story);
    wall([x1, z0], [x1, z1], story);
    wall([x1, z1], [x0, z1], story);
    wall([x0, z1], [x0, z0], story);
  };
  const section = (label: string, [x, z]: P, story: number) => {
    const [tx, tz] = turn([x, z]);
    scan.sections.push({ story, label, center: [tx, story * 2.7, tz] });
  };
  for (const story of [0, 1]) {
    const corners: P[] = [[0, 0], [10, 0], [10, 8], [0, 8]];
    scan.floors.push({ story, transform: [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, story * 2.7, 0, 1], corners: corners.map((c) => { const [x, z] = turn(c); return [x, 0, z]; }) });
  }
  // Ground floor: an open living and dining area, the kitchen, a bedroom, a bathroom and the hall with the stairs.
  box(0, 0, 6, 5, 0);
  box(6, 0, 10, 5, 0);
  box(0, 5, 4, 8, 0);
  box(4, 5, 6.5, 8, 0);
  box(6.5, 5, 10, 8, 0);
  section("livingRoom", [2, 2.5], 0);
  section("diningRoom", [4.5, 2.5], 0);
  section("kitchen", [8, 2.5], 0);
  section("bedroom", [2, 6.5], 0);
  section("bathroom", [5.25, 6.5], 0);
  section("hallway", [8.25, 6.5], 0);
  scan.doors.push(surface([6, 2], [6, 3], 0, 2), surface([7.5, 5], [8.5, 5], 0, 2), surface([2, 5], [3, 5], 0, 2), surface([7.8, 8], [8.7, 8], 0, 2));
  scan.windows.push(surface([1, 0], [2.5, 0], 0, 1.2), surface([7.5, 0], [8.7, 0], 0, 1.2), surface([0, 6], [0, 7], 0, 1.2));
  // The stair climbs north along the hall's east wall.
  {
    const [x1, z1] = turn([9.4, 7.6]), [x2, z2] = turn([9.4, 5.2]);
    const len = Math.hypot(x2 - x1, z2 - z1);
    const ux = (x2 - x1) / len, uz = (z2 - z1) / len;
    scan.stairs.push({ story: 0, dimensions: [0.9, 2.7, len], transform: [-uz, 0, ux, 0, 0, 1, 0, 0, -ux, 0, -uz, 0, (x1 + x2) / 2, 1.35, (z1 + z2) / 2, 1] });
  }
  // Upstairs: two bedrooms, a bathroom, an office and the landing.
  box(0, 0, 5, 5, 1);
  box(5, 0, 10, 5, 1);
  box(0, 5, 3, 8, 1);
  box(3, 5, 6.5, 8, 1);
  box(6.5, 5, 10, 8, 1);
  section("bedroom", [2.5, 2.5], 1);
  section("bedroom", [7.5, 2.5], 1);
  section("bathroom", [1.5, 6.5], 1);
  section("office", [4.75, 6.5], 1);
  section("hallway", [8.25, 6.5], 1);
  scan.doors.push(surface([7.5, 5], [8.5, 5], 1, 2), surface([2, 5], [3, 5], 1, 2));
  scan.windows.push(surface([1.5, 0], [3, 0], 1, 1.2), surface([6.5, 0], [8, 0], 1, 1.2));
  return scan;
}

addPreviewBranches({
  scan_read: () => sampleScan(10),
});
