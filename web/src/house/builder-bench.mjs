// Benchmark (not a test): plan_from_scan on a generated three-story scan with
// 60 rooms (goal: under 500 ms), and reading the plan out of a 200 KB reply
// with prose around it (goal: under 50 ms), with both at 10× for growth.
// cd web && node src/house/builder-bench.mjs

import { createServer } from "vite";

const server = await createServer({ server: { middlewareMode: true }, appType: "custom", logLevel: "error" });
try {
  const { plan_from_scan } = await server.ssrLoadModule("/src/house/builder/scan.ts");
  const { first_json_object } = await server.ssrLoadModule("/src/house/builder/extract.ts");

  const LABELS = ["livingRoom", "kitchen", "bedroom", "bathroom", "office", "diningRoom", "laundryRoom", "hallway"];
  // Stories of rooms in a grid, each room a 3.5 by 3 m box turned 7° off the axes.
  function scan(stories, perStory) {
    const a = (7 * Math.PI) / 180;
    const turn = ([x, z]) => [x * Math.cos(a) - z * Math.sin(a), x * Math.sin(a) + z * Math.cos(a)];
    const surface = (p, q, story, height) => {
      const [x1, z1] = turn(p), [x2, z2] = turn(q);
      const len = Math.hypot(x2 - x1, z2 - z1);
      const ux = (x2 - x1) / len, uz = (z2 - z1) / len;
      return { story, dimensions: [len, height, 0], transform: [ux, 0, uz, 0, 0, 1, 0, 0, -uz, 0, ux, 0, (x1 + x2) / 2, 1, (z1 + z2) / 2, 1] };
    };
    const out = { storyNames: [], walls: [], doors: [], windows: [], openings: [], floors: [], sections: [], stairs: [] };
    const across = Math.ceil(Math.sqrt(perStory));
    for (let story = 0; story < stories; story++) {
      out.storyNames.push(null);
      for (let i = 0; i < perStory; i++) {
        const x0 = (i % across) * 3.5, z0 = Math.floor(i / across) * 3, x1 = x0 + 3.5, z1 = z0 + 3;
        out.walls.push(surface([x0, z0], [x1, z0], story, 2.5), surface([x1, z0], [x1, z1], story, 2.5), surface([x1, z1], [x0, z1], story, 2.5), surface([x0, z1], [x0, z0], story, 2.5));
        const [cx, cz] = turn([x0 + 1.75, z0 + 1.5]);
        out.sections.push({ story, label: LABELS[i % LABELS.length], center: [cx, 0, cz] });
        out.doors.push(surface([x1, z0 + 1], [x1, z0 + 2], story, 2));
        out.windows.push(surface([x0 + 1, z0], [x0 + 2, z0], story, 1));
      }
      const [sx, sz] = turn([1.75, 1.5]);
      out.stairs.push({ story, dimensions: [1, 2.7, 3], transform: [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, sx, 1.35, sz, 1] });
    }
    return out;
  }

  const median = (f, runs) => {
    const times = [];
    for (let i = 0; i < runs; i++) {
      const t = performance.now();
      f();
      times.push(performance.now() - t);
    }
    return times.sort((x, y) => x - y)[Math.floor(runs / 2)];
  };

  const three = scan(3, 20);
  const one = plan_from_scan(three);
  console.log(`scan: 3 stories, ${three.walls.length} walls, ${three.sections.length} sections -> ${one.house.rooms.length} rooms, ${one.house.openings.length} openings`);
  console.log(`plan_from_scan, 60 rooms: ${median(() => plan_from_scan(three), 9).toFixed(1)} ms (goal < 500 ms)`);
  const big = scan(3, 200);
  console.log(`plan_from_scan, 600 rooms (10x): ${median(() => plan_from_scan(big), 3).toFixed(1)} ms`);

  function reply(bytes) {
    const rooms = [];
    let json = "";
    for (let i = 0; json.length < bytes - 400; i++) {
      rooms.push({ id: `room-${i}`, name: `Room {${i}} "quoted"`, kind: "bedroom", x: i % 60, y: i % 40, w: 3, h: 3, floor: i % 3 });
      if (i % 50 === 0) json = JSON.stringify({ name: "Big", rooms, devices: [], staff: [] }, null, 1);
    }
    json = JSON.stringify({ name: "Big", rooms, devices: [], staff: [] }, null, 1).replace(/\n\}$/, ",\n}");
    return `Here is the plan {as asked}:\n\`\`\`json\n${json}\n\`\`\`\nThat is all.`;
  }
  const small = reply(200_000);
  const large = reply(2_000_000);
  if (!first_json_object(small)?.rooms?.length) throw new Error("the reply was not read");
  console.log(`first_json_object, ${(small.length / 1000).toFixed(0)} KB reply with a trailing comma: ${median(() => first_json_object(small), 15).toFixed(1)} ms (goal < 50 ms)`);
  console.log(`first_json_object, ${(large.length / 1000).toFixed(0)} KB reply (10x): ${median(() => first_json_object(large), 5).toFixed(1)} ms`);
} finally {
  await server.close();
}
