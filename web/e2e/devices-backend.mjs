// End-to-end cases of the Devices screen against the real backend, its scan
// running on the recorded tools of a TOVRIN_TEST_LAN folder: the first scan
// with no house makes a plan without rooms; gone devices are removed; the
// table sorts.

import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { testFolder } from "./folders.mjs";
import { assertEqual, assertGone, assertSoon, test } from "./harness.mjs";

const ARP = [
  "IP address       HW type     Flags       HW address            Mask     Device",
  "192.168.1.1      0x1         0x2         a0:04:60:00:00:01     *        eth0",
  "192.168.1.10     0x1         0x2         00:0a:95:00:00:0a     *        eth0",
  "192.168.1.9      0x1         0x2         b8:27:eb:00:00:09     *        eth0",
  "192.168.1.30     0x1         0x0         00:00:00:00:00:00     *        eth0",
].join("\n");

/** A folder of recorded tools: facts, an address table, names and a silent ping. */
export function fakeLan() {
  const dir = testFolder("lan-");
  writeFileSync(join(dir, "facts.json"), JSON.stringify({ address: "192.168.1.5", interface: "eth0", mask: "255.255.255.0", gateway: "192.168.1.1", hardware: "02:00:00:00:00:05" }));
  writeFileSync(join(dir, "arp"), ARP + "\n");
  mkdirSync(join(dir, "names"));
  writeFileSync(join(dir, "names", "192.168.1.10"), "NAS-Backup.local.\n");
  const tool = (name, body) => {
    writeFileSync(join(dir, name), `#!/bin/sh\n${body}\n`);
    chmodSync(join(dir, name), 0o755);
  };
  tool("ping", "exit 0");
  tool("dig", `cat '${join(dir, "names")}'/"$5" 2>/dev/null`);
  return dir;
}

const names = (page) => page.$$eval('input[aria-label="Device name"]', (els) => els.map((e) => e.value));

export async function openDevices(page) {
  await page.click('[data-page-tab="household"]');
  await page.click('.sidebar [data-section="devices"]');
  await page.waitForFunction(() => document.querySelector("[data-main] h1")?.textContent === "Devices");
}

export function devicesBackendCases({ startApp, ready }) {
  test("Devices: the first scan with no house makes a plan without rooms, a rescan finds one quiet, and the table sorts", async (env) => {
    const lan = fakeLan();
    const app = await startApp(() => {}, { env: { TOVRIN_TEST_LAN: lan } });
    try {
      const page = await ready(env, app);
      await openDevices(page);
      await page.waitForSelector("text=No devices yet. Press Scan My Network.");
      await page.click('button:text-is("Scan My Network")');
      await assertSoon(() => names(page), ["Router", "This computer", "Raspberry Pi device", "Network storage (Backup)"], "the first scan's devices", 60000);
      const plan = `${app.home}/Tovrin/Household/house.json`;
      await assertSoon(() => existsSync(plan), true, "house.json written");
      const saved = JSON.parse(readFileSync(plan, "utf8"));
      assertEqual([saved.name, saved.rooms, saved.devices.length], ["My home", [], 4]);
      assertEqual(saved.devices.map((d) => d.kind), ["router", "computer", "computer", "unknown"]);
      // A name or address the scan did not find is left out, never written empty.
      assertEqual(saved.devices.flatMap((d) => Object.keys(d).filter((k) => d[k] === "").map((k) => `${d.name}: ${k}`)), [], "empty fields");
      assertEqual(saved.devices.map((d) => d.hostname ?? null), [null, null, null, "NAS-Backup.local"]);
      if (process.env.E2E_SHOTS) await page.screenshot({ path: join(process.env.E2E_SHOTS, "devices-backend.png"), fullPage: true });

      // The Pi goes quiet.
      writeFileSync(join(lan, "arp"), ARP.split("\n").filter((l) => !l.includes("b8:27:eb")).join("\n"));
      await page.click('button:text-is("Scan Again")');
      await assertSoon(() => page.locator(".devices-counts").textContent(), "3 replied · 1 quiet · 0 gone", "the rescan's counts", 60000);
      await page.click('button[aria-label="Sort by address"]');
      assertEqual(await names(page), ["Router", "This computer", "Raspberry Pi device", "Network storage (Backup)"]);
      await page.click('button[aria-label="Sort by address"]');
      assertEqual(await names(page), ["Network storage (Backup)", "Raspberry Pi device", "This computer", "Router"]);
      await page.click('button[aria-label="Sort by name"]');
      assertEqual(await names(page), ["Network storage (Backup)", "Raspberry Pi device", "Router", "This computer"]);
      await page.closeAll();
    } finally {
      await app.stop();
    }
  });

  test("Devices: a device not seen for over a week is removed by Remove 1 Gone Device", async (env) => {
    const lan = fakeLan();
    const old = Date.now() - 9 * 86_400_000;
    const house = {
      version: 1, name: "Flat", style: "apartment", palette: "warm", grid: { cols: 10, rows: 10 }, floors: 1, rooms: [],
      devices: [{ id: "dev-old", name: "Old phone", kind: "phone", roomId: null, mac: "aa:bb:cc:00:00:99", ip: "192.168.1.99", online: false, seen: old }],
      staff: [],
    };
    const app = await startApp((home) => {
      mkdirSync(join(home, "Tovrin", "Household"), { recursive: true });
      writeFileSync(join(home, "Tovrin", "Household", "house.json"), JSON.stringify(house));
    }, { env: { TOVRIN_TEST_LAN: lan } });
    try {
      const page = await ready(env, app);
      await openDevices(page);
      await page.waitForSelector('button:text-is("Remove 1 Gone Device")');
      const devices = () => JSON.parse(readFileSync(`${app.home}/Tovrin/Household/house.json`, "utf8")).devices;
      await assertGone(devices, [], async () => {
        await page.click('button:text-is("Remove 1 Gone Device")');
        await page.waitForSelector("text=No devices yet. Press Scan My Network.");
      }, "saved without it");
      await page.closeAll();
    } finally {
      await app.stop();
    }
  });
}
