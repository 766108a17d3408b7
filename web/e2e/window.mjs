// What the screenshot scripts of the real window share: running themselves
// again under Xvfb with a D-Bus session of their own, starting the window
// with a control key, waiting for its page, and finding its X window, which
// xdotool clicks and ImageMagick shoots into e2e/out/.

import { execFileSync, spawn, spawnSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { mkdirSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));

/** The executable under test: build/tovrin-desktop, or TOVRIN_DESKTOP. */
export const exe = resolve(process.env.TOVRIN_DESKTOP || join(here, "..", "..", "build", "tovrin-desktop"));
export const out = join(here, "out");
export const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
export const xdo = (...args) => execFileSync("xdotool", args.map(String), { encoding: "utf8" }).trim();

/** Outside Xvfb, runs the script `url` names again inside it and ends with its status. */
export function inXvfb(url) {
  if (process.env.TOVRIN_IN_XVFB) {
    mkdirSync(out, { recursive: true });
    return;
  }
  const run = spawnSync("xvfb-run", ["-a", "-s", "-screen 0 1280x800x24", "dbus-run-session", "--", process.execPath, fileURLToPath(url)], {
    env: { ...process.env, TOVRIN_IN_XVFB: "1" },
    stdio: "inherit",
  });
  process.exit(run.status ?? 1);
}

/**
 * Starts `program` as the window with `env` over this process's own (HOME
 * among it) and waits until its page has loaded and drawn its first screen.
 */
export async function openWindow(program, env) {
  const key = randomBytes(16).toString("hex");
  const full = { ...process.env, ...env, TOVRIN_CONTROL_KEY: key, TOVRIN_CONTROL_PORT: "0", NO_AT_BRIDGE: "1" };
  delete full.TOVRIN_SHELL;
  const child = spawn(program, [], { env: full, stdio: ["ignore", "pipe", "pipe"] });
  let errors = "";
  child.stderr.on("data", (d) => (errors += d));
  const port = await new Promise((ok, fail) => {
    let text = "";
    child.stdout.on("data", (d) => {
      text += d;
      const m = text.match(/Tovrin control is at http:\/\/127\.0\.0\.1:(\d+)/);
      if (m) ok(Number(m[1]));
    });
    child.on("exit", (code) => fail(new Error(`the window ended (${code}): ${errors}`)));
  });
  const base = `http://127.0.0.1:${port}/__shell/control`;
  const auth = { Authorization: `Bearer ${key}` };
  const ctl = (action, body = {}) =>
    fetch(`${base}/${action}`, { method: "POST", headers: { ...auth, "Content-Type": "application/json" }, body: JSON.stringify(body) }).then((r) => r.json());
  const quit = async () => {
    await ctl("quit").catch(() => undefined);
    await new Promise((done) => (child.exitCode !== null ? done() : child.on("exit", done)));
  };
  try {
    for (let i = 0; ; i += 1) {
      const state = await ctl("state");
      if (!state.loading && state.uri === "tovrin://localhost/index.html") break;
      if (i === 150) throw new Error(`the page did not load: ${JSON.stringify(state)}`);
      await sleep(200);
    }
  } catch (err) {
    await quit();
    throw err;
  }
  const wid = xdo("search", "--sync", "--onlyvisible", "--pid", child.pid)
    .split("\n")
    .map((id) => ({ id, w: Number(/Geometry: (\d+)x/.exec(xdo("getwindowgeometry", id))?.[1] ?? 0) }))
    .sort((a, b) => b.w - a.w)[0].id;
  const picture = (file) => {
    execFileSync("import", ["-window", wid, file]);
    return execFileSync("identify", ["-format", "%#", file], { encoding: "utf8" });
  };
  let shown = "";
  /**
   * Shoots `name` into e2e/out/ once the window has drawn what the last action
   * changed: the picture differs from the last one shot and holds still over
   * two shots. Told `still` (a window just started, whose splash holds for a
   * second before it fades), it only has to hold still for a second and a half.
   * A busy machine draws late; a picture that never holds still (a spinning
   * house) is shot after `ms`.
   */
  const shot = async (name, { still = false, ms = 20000 } = {}) => {
    const file = join(out, `${name}.png`);
    if (still) shown = "";
    const needed = still ? 6 : 1;
    let last = "";
    let alike = 0;
    for (const until = Date.now() + ms; ; ) {
      const now = picture(file);
      alike = now === last && now !== shown ? alike + 1 : 0;
      if (alike >= needed || Date.now() > until) {
        shown = now;
        return;
      }
      last = now;
      await sleep(250);
    }
  };
  /** Waits as `shot` does (five seconds at most, unless told), the picture kept out of sight. */
  const settle = (options) => shot(".last", { ms: 5000, ...options });
  // The page draws its first screen a moment after it loads.
  await settle({ still: true });
  return {
    ctl,
    quit,
    /** The dialogs waiting for an answer, waited for up to `ms`. */
    pending: (ms) => fetch(`${base}/pending?wait=${ms}`, { headers: auth }).then((r) => r.json()),
    /** Moves to a point in the window's own coordinates, with a click unless `click` is false. */
    point: (x, y, click = true) => xdo("mousemove", "--window", wid, x, y, ...(click ? ["click", "1"] : [])),
    shot,
    settle,
  };
}
