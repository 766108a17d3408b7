// A small end-to-end harness: serves a built page on the loopback address,
// drives Debian's Chromium through playwright-core, and runs named cases.
// Other suites (for example against the native loopback host) reuse
// `launchBrowser`, `openPage`, `test` and `runAll`.

import { createServer } from "node:http";
import { readFileSync, statSync } from "node:fs";
import { extname, join, normalize, resolve, sep } from "node:path";
import { availableParallelism } from "node:os";
import { crc32, deflateSync } from "node:zlib";
import { chromium } from "playwright-core";

export const CHROMIUM = process.env.TOVRIN_CHROMIUM || "/usr/bin/chromium";

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".png": "image/png",
  ".woff": "font/woff",
  ".woff2": "font/woff2",
  ".json": "application/json",
  ".svg": "image/svg+xml",
};

/** The production policy, so the suites also prove the page runs under it. */
export const PAGE_POLICY =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data:; connect-src ipc: http://ipc.localhost; object-src 'none'; base-uri 'self'; form-action 'none'";

/** Serves a folder on 127.0.0.1 at a free port; answers {url, close}. */
export function serveStatic(root) {
  const base = resolve(root);
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? "/", "http://127.0.0.1").pathname);
    let file = normalize(join(base, path === "/" ? "index.html" : path));
    if (file !== base && !file.startsWith(base + sep)) {
      res.writeHead(403).end();
      return;
    }
    try {
      if (statSync(file).isDirectory()) file = join(file, "index.html");
      const body = readFileSync(file);
      const headers = { "content-type": TYPES[extname(file)] ?? "application/octet-stream" };
      if (extname(file) === ".html") headers["content-security-policy"] = PAGE_POLICY;
      res.writeHead(200, headers).end(body);
    } catch {
      res.writeHead(404).end("not found");
    }
  });
  return new Promise((ok, fail) => {
    server.once("error", fail);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      ok({ url: `http://127.0.0.1:${port}`, close: () => new Promise((done) => server.close(done)) });
    });
  });
}

/**
 * Launches Debian's headless Chromium (never a downloaded browser). Each
 * launch runs on a fresh profile folder: playwright-core makes a new
 * temporary --user-data-dir for every non-persistent launch and removes it
 * on close (it refuses the flag in `args`). `webgl: true` turns on WebGL
 * through SwiftShader for the house's 3D view.
 */
export async function launchBrowser(options = {}) {
  // WebGL without a graphics card: ANGLE over SwiftShader draws real frames on the processor.
  const graphics = options.webgl ? ["--use-angle=swiftshader", "--enable-unsafe-swiftshader", "--ignore-gpu-blocklist"] : ["--disable-gpu"];
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      ...graphics,
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  const close = () => browser.close().catch(() => undefined);
  return { browser, close };
}

/**
 * Opens a page at `url`. Options: colorScheme, viewport, timezoneId, storage (page storage
 * entries set before any page script runs), init (a script run first),
 * prepare (an async function given the browser context before the page
 * opens, to route requests and the like).
 * Page errors and refused requests are collected on `page.problems`.
 */
export async function openPage(browser, url, options = {}) {
  const context = await browser.newContext({
    viewport: options.viewport ?? { width: 1100, height: 720 },
    colorScheme: options.colorScheme ?? "dark",
    reducedMotion: options.reducedMotion ?? "no-preference",
    timezoneId: options.timezoneId,
  });
  if (options.storage) {
    await context.addInitScript((entries) => {
      for (const [k, v] of Object.entries(entries)) window.localStorage.setItem(k, v);
    }, options.storage);
  }
  if (options.init) await context.addInitScript(options.init);
  if (options.prepare) await options.prepare(context);
  const page = await context.newPage();
  page.problems = [];
  page.on("pageerror", (err) => page.problems.push(`page error: ${err.message}`));
  page.on("console", (msg) => {
    if (msg.type() === "error" && !msg.text().startsWith("Failed to load resource")) {
      page.problems.push(`console: ${msg.text()}`);
    }
  });
  page.on("response", (res) => {
    const path = new URL(res.url()).pathname;
    if (res.status() >= 400 && path !== "/favicon.ico") page.problems.push(`${res.status()} ${path}`);
  });
  page.on("requestfailed", (req) => page.problems.push(`request failed: ${req.url()}`));
  await page.goto(url, { waitUntil: options.waitUntil ?? "load" });
  page.closeAll = () => context.close();
  return page;
}

const cases = [];

/**
 * Registers a case. Cases run a few at a time, each on its own browser
 * context (and, against the backend, its own HOME, port and application).
 * `options.serial` (a short reason) names a lane: cases that share one run
 * one after another, never two at once, beside the cases of other lanes and
 * those without one.
 */
export function test(name, fn, options = {}) {
  cases.push({ name, fn, serial: options.serial ?? null });
}

/**
 * How many cases run at once: E2E_JOBS, else the suite's own default, else
 * the cores this process may use.
 */
export function poolSize(suiteDefault) {
  const asked = Number.parseInt(process.env.E2E_JOBS ?? "", 10);
  if (Number.isFinite(asked) && asked > 0) return asked;
  return suiteDefault ?? availableParallelism();
}

/**
 * Runs every registered case (or those whose name holds `filter`), `jobs` at
 * a time (see poolSize), and prints the tally. The cases of a lane go first,
 * so its chain runs beside the rest instead of after it.
 */
export async function runAll(setup, filter = process.env.E2E_FILTER, jobs = undefined) {
  let passed = 0;
  let failed = 0;
  let env;
  try {
    env = await setup();
  } catch (err) {
    console.log(`FAIL setting up: ${String(err?.message ?? err).split("\n")[0]}`);
    console.log("0 passed, 1 failed");
    return false;
  }
  const run = async (c) => {
    const started = Date.now();
    try {
      await c.fn(env);
      passed++;
      console.log(`ok   ${c.name} (${Date.now() - started} ms)`);
    } catch (err) {
      failed++;
      console.log(`FAIL ${c.name} (${Date.now() - started} ms)\n     ${String(err?.stack ?? err).split("\n").join("\n     ")}`);
    }
  };
  try {
    const chosen = cases.filter((c) => !filter || c.name.includes(filter));
    const waiting = [...chosen.filter((c) => c.serial), ...chosen.filter((c) => !c.serial)];
    const workers = Math.min(poolSize(jobs), Math.max(1, chosen.length));
    console.log(`${chosen.length} cases, ${workers} at a time`);
    const busy = new Set(); // the lanes with a case running
    let ended = () => {};
    const worker = async () => {
      while (waiting.length > 0) {
        const next = waiting.findIndex((c) => !c.serial || !busy.has(c.serial));
        if (next < 0) {
          // Only cases of busy lanes are left: wait for a case to end.
          await new Promise((done) => {
            const others = ended;
            ended = () => (others(), done());
          });
          continue;
        }
        const [c] = waiting.splice(next, 1);
        if (c.serial) busy.add(c.serial);
        await run(c);
        busy.delete(c.serial);
        const wake = ended;
        ended = () => {};
        wake();
      }
    };
    await Promise.all(Array.from({ length: workers }, worker));
  } finally {
    await env.teardown?.();
  }
  console.log(`${passed} passed, ${failed} failed`);
  return failed === 0 && passed > 0;
}

export function assert(condition, message) {
  if (!condition) throw new Error(message);
}

export function assertEqual(actual, expected, message = "") {
  const a = JSON.stringify(actual);
  const e = JSON.stringify(expected);
  if (a !== e) throw new Error(`${message ? message + ": " : ""}expected ${e}, got ${a}`);
}

/**
 * assertEqual on what `read` answers, read again every 50 ms (up to `timeout`
 * ms) until it matches: the page draws what follows an action on a later
 * render, and a loaded machine can put that render well after the action.
 */
export async function assertSoon(read, expected, message = "", timeout = 5000) {
  const until = Date.now() + timeout;
  for (;;) {
    let actual;
    let failure;
    try {
      actual = await read();
      if (JSON.stringify(actual) === JSON.stringify(expected)) return;
    } catch (err) {
      failure = err;
    }
    if (Date.now() >= until) {
      if (failure) throw failure;
      assertEqual(actual, expected, message);
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

/**
 * Asserts that `read` gives `expected`, an absence (0, null, [], false, ""),
 * once the state has settled: `settled` is a promise of the event that proves
 * it (the save that follows, the next event in order) or a read that gives
 * true once it has. Polling an absence proves nothing, as it holds at the
 * first look, before whatever should not make it go.
 */
export async function assertStays(read, expected, settled, message = "", timeout = 20000) {
  if (typeof settled === "function") await assertSoon(async () => Boolean(await settled()), true, `${message}: the state settled`, timeout);
  else await settled;
  assertEqual(await read(), expected, message);
}

/**
 * Asserts that `act` makes something go: `read` first gives something other
 * than `gone` (it is there), then, after `act`, gives `gone` within
 * `timeout` ms. A wait for an absence alone holds before anything showed.
 */
export async function assertGone(read, gone, act, message = "", timeout = 5000) {
  const there = async () => JSON.stringify(await read()) !== JSON.stringify(gone);
  await assertSoon(there, true, `${message}: there before it goes`, timeout);
  await act();
  await assertSoon(read, gone, message, timeout);
}

/** Waits until the page has drawn twice more: what it took in so far (a reply, a click) is on the screen. */
export const drawn = (page) => page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done()))));

let watches = 0;

// Both helpers below run `probe` (a page function, given `arg`) in the page,
// at once and after every change of the document, so a state too short for
// polling to catch is still seen. They install the watch before they return:
// start one before the action whose states it is to see.
async function watch(page, probe, arg, body) {
  const key = `__tovrinWatch${++watches}`;
  await page.evaluate(`(() => {
    const probe = ${probe};
    const arg = ${JSON.stringify(arg)};
    const key = ${JSON.stringify(key)};
    ${body}
  })()`);
  return key;
}

/**
 * Notes every value `probe` gives from now on (a repeat of the last one
 * once). Answers a function that reads the values noted so far, in order.
 */
export async function record(page, probe, arg = null) {
  const key = await watch(page, probe, arg, `
    const seen = (window[key] = []);
    const note = () => {
      const value = probe(arg);
      if (seen.length === 0 || seen[seen.length - 1] !== value) seen.push(value);
    };
    note();
    new MutationObserver(note).observe(document.documentElement, { subtree: true, childList: true, characterData: true, attributes: true });`);
  return () => page.evaluate((name) => window[name], key);
}

/**
 * Waits for `probe` to answer true, which may act on the page in the same turn
 * (press Stop while the reply still runs). Answers a function that waits for
 * that, or fails with what `probe` threw or after `timeout` ms.
 */
export async function whenDrawn(page, probe, arg = null, timeout = 30000) {
  const key = await watch(page, probe, arg, `
    window[key] = new Promise((done, fail) => {
      const observer = new MutationObserver(() => check());
      const end = (err) => {
        observer.disconnect();
        clearTimeout(timer);
        if (err) fail(err);
        else done();
      };
      const timer = setTimeout(() => end(new Error(\`not drawn within ${timeout} ms: \${probe}\`)), ${timeout});
      const check = () => {
        try {
          if (probe(arg)) end();
        } catch (err) {
          end(err);
        }
      };
      observer.observe(document.documentElement, { subtree: true, childList: true, characterData: true, attributes: true });
      check();
    });`);
  return () => page.evaluate((name) => window[name], key);
}

/** An 8 by 8 PNG picture of one colour ([r, g, b]). */
export function solidPng(rgb) {
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, "latin1"), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body));
    return Buffer.concat([len, body, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(8, 0);
  header.writeUInt32BE(8, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const row = Buffer.concat([Buffer.from([0]), Buffer.from(Array.from({ length: 8 }, () => rgb).flat())]);
  const pixels = deflateSync(Buffer.concat(Array.from({ length: 8 }, () => row)));
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk("IHDR", header), chunk("IDAT", pixels), chunk("IEND", Buffer.alloc(0))]);
}
