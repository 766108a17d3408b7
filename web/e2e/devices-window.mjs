// Screenshots of the Devices screen in the real window under Xvfb, into
// e2e/out/, to look at by eye: a house with its devices, then after a scan on
// the recorded tools of a TOVRIN_TEST_LAN folder. node e2e/devices-window.mjs
// (after the native build; TOVRIN_DESKTOP names another tovrin-desktop). It
// starts its own Xvfb.

import { execFileSync, spawn, spawnSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { chmodSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { answerBeta } from "./app.mjs";
import { testFolder } from "./folders.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const self = fileURLToPath(import.meta.url);
const exe = resolve(process.env.TOVRIN_DESKTOP || join(here, "..", "..", "build", "tovrin-desktop"));

if (!process.env.TOVRIN_IN_XVFB) {
  const run = spawnSync("xvfb-run", ["-a", "-s", "-screen 0 1280x800x24", "dbus-run-session", "--", process.execPath, self], {
    env: { ...process.env, TOVRIN_IN_XVFB: "1" },
    stdio: "inherit",
  });
  process.exit(run.status ?? 1);
}

const out = join(here, "out");
mkdirSync(out, { recursive: true });
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
const xdo = (...args) => execFileSync("xdotool", args.map(String), { encoding: "utf8" }).trim();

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
tool("arp", "printf '? (192.168.1.1) at a0:04:60:00:00:01 [ether] on eth0\\n? (192.168.1.9) at b8:27:eb:00:00:09 [ether] on eth0\\n'");
tool("dig", '[ "$5" = 192.168.1.9 ] && echo "kitchen-pi.local."');

answerBeta(home);
const key = randomBytes(16).toString("hex");
const env = { ...process.env, HOME: home, TOVRIN_CONTROL_KEY: key, TOVRIN_CONTROL_PORT: "0", NO_AT_BRIDGE: "1", TOVRIN_TEST_LAN: lan };
delete env.TOVRIN_SHELL;
const child = spawn(exe, [], { env, stdio: ["ignore", "pipe", "pipe"] });
const port = await new Promise((ok, fail) => {
  let text = "";
  child.stdout.on("data", (d) => {
    text += d;
    const m = text.match(/Tovrin control is at http:\/\/127\.0\.0\.1:(\d+)/);
    if (m) ok(Number(m[1]));
  });
  child.on("exit", (code) => fail(new Error(`the window ended (${code})`)));
});
const ctl = (action, body = {}) =>
  fetch(`http://127.0.0.1:${port}/__shell/control/${action}`, {
    method: "POST",
    headers: { Authorization: `Bearer ${key}`, "Content-Type": "application/json" },
    body: JSON.stringify(body),
  }).then((r) => r.json());
try {
  for (let i = 0; ; i += 1) {
    const state = await ctl("state");
    if (!state.loading && state.uri === "tovrin://localhost/index.html") break;
    if (i === 150) throw new Error(`the page did not load: ${JSON.stringify(state)}`);
    await sleep(200);
  }
  const ids = xdo("search", "--sync", "--onlyvisible", "--pid", child.pid).split("\n");
  const wid = ids
    .map((id) => ({ id, w: Number(/Geometry: (\d+)x/.exec(xdo("getwindowgeometry", id))?.[1] ?? 0) }))
    .sort((a, b) => b.w - a.w)[0].id;
  await sleep(5000);
  const click = async (x, y) => {
    xdo("mousemove", "--window", wid, x, y, "click", "1");
    await sleep(1500);
  };
  const shot = (name) => execFileSync("import", ["-window", wid, join(out, `${name}.png`)]);
  await ctl("menu", { id: "page-household" });
  await sleep(2000);
  shot("devices-window-household");
  // The sidebar's Devices item: third in the Household list, below the menu bar.
  await click(60, 295);
  shot("devices-window-list");
  await click(360, 207);
  // A full sweep starts 253 programs; on a busy machine that takes a while.
  await sleep(25000);
  shot("devices-window-scanned");
  console.log(`screenshots in ${out}`);
} finally {
  await ctl("quit").catch(() => undefined);
  await new Promise((done) => (child.exitCode !== null ? done() : child.on("exit", done)));
  rmSync(home, { recursive: true, force: true });
  rmSync(lan, { recursive: true, force: true });
}
