// Screenshots of the Devices screen in the real window under Xvfb, into
// e2e/out/, to look at by eye: a house with its devices, then after a scan on
// the recorded tools of a TOVRIN_TEST_LAN folder. node e2e/devices-window.mjs
// (after the native build; TOVRIN_DESKTOP names another tovrin-desktop). It
// starts its own Xvfb.

import { chmodSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { answerBeta } from "./app.mjs";
import { testFolder } from "./folders.mjs";
import { exe, inXvfb, openWindow, out, sleep } from "./window.mjs";

inXvfb(import.meta.url);

const home = testFolder("devices-home-");
const lan = testFolder("devices-lan-");
const household = join(home, "Tovrin", "Household");
mkdirSync(household, { recursive: true });
writeFileSync(join(household, "profile.json"), JSON.stringify({ done: true, skipped: true, focus: [], home: null, created: "2026-01-01T09:00:00Z", start: null }));
const day = 86_400_000;
writeFileSync(join(household, "house.json"), JSON.stringify({
  version: 1, name: "My home", style: "single", palette: "warm", grid: { cols: 10, rows: 10 }, floors: 1, rooms: [], staff: [],
  devices: [
    { id: "dev-tv", name: "Living room TV", kind: "tv", roomId: null, ip: "192.168.1.40", mac: "a8:23:fe:01:02:03", vendor: "LG", online: false, seen: Date.now() - 2 * day },
    { id: "dev-old", name: "Old tablet", kind: "tablet", roomId: null, ip: "192.168.1.77", mac: "00:0a:95:00:00:77", vendor: "Apple", online: false, seen: Date.now() - 9 * day },
  ],
}));
writeFileSync(join(lan, "facts.json"), JSON.stringify({ address: "192.168.1.5", interface: "eth0", mask: "255.255.255.0", gateway: "192.168.1.1", hardware: "02:00:00:00:00:05" }));
const tool = (name, body) => {
  writeFileSync(join(lan, name), `#!/bin/sh\n${body}\n`);
  chmodSync(join(lan, name), 0o755);
};
tool("ping", "exit 0");
writeFileSync(join(lan, "arp"), "192.168.1.1 0x1 0x2 a0:04:60:00:00:01 * eth0\n192.168.1.9 0x1 0x2 b8:27:eb:00:00:09 * eth0\n");
tool("dig", '[ "$5" = 192.168.1.9 ] && echo "kitchen-pi.local."');

answerBeta(home);
const w = await openWindow(exe, { HOME: home, TOVRIN_TEST_LAN: lan });
try {
  await w.ctl("menu", { id: "page-household" });
  await w.shot("devices-window-household");
  // The sidebar's Devices item: third in the Household list, below the menu bar.
  w.point(60, 295);
  await w.shot("devices-window-list");
  w.point(360, 207);
  // A full sweep starts 253 programs; on a busy machine that takes a while, and the
  // window draws its steps on the way: a pause past its end, which no pixel marks.
  await sleep(25000);
  await w.shot("devices-window-scanned");
  console.log(`screenshots in ${out}`);
} finally {
  await w.quit();
  rmSync(home, { recursive: true, force: true });
  rmSync(lan, { recursive: true, force: true });
}
