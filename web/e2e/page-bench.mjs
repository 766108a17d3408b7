// Benchmark (not a test): what the page ships and how soon its first screen
// shows. Prints the bytes of every script and the stylesheet in web/dist,
// the scripts the first screen (New chat) loaded by the moment it is drawn
// (the parts fetched just after it are not its own), each plain and gzipped (and
// those less the preview backend, which the application never loads: the
// first screen's script inside the application), and the time from
// navigation to the first screen drawn, over fresh loads of the built page on
// the loopback address (under the production policy), at full speed and with
// the processor slowed four times.
// node e2e/page-bench.mjs (after the build).

import { readdirSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { gzipSync } from "node:zlib";
import { launchBrowser, openPage, serveStatic } from "./harness.mjs";

const LOADS = 9;
const dist = join(dirname(fileURLToPath(import.meta.url)), "..", "dist");
const assets = join(dist, "assets");

const kb = (n) => `${(n / 1024).toFixed(1)} KB`;
const sizes = (names) => {
  const bytes = names.map((n) => readFileSync(join(assets, n)));
  const plain = bytes.reduce((s, b) => s + b.length, 0);
  const gzip = bytes.reduce((s, b) => s + gzipSync(b, { level: 9 }).length, 0);
  return `${kb(plain)} (${kb(gzip)} gzip)`;
};

const files = readdirSync(assets);
const scripts = files.filter((f) => f.endsWith(".js"));
const styles = files.filter((f) => f.endsWith(".css"));

/** One fresh load: the scripts it fetched before the first screen, and the milliseconds to it. */
async function load(browser, url, slowdown) {
  const page = await openPage(browser, url, {
    waitUntil: "commit",
    // The moment the first screen is drawn: the New chat title (under the
    // splash, which holds a second of its own whatever the page's speed).
    init: () => {
      const seen = () => document.querySelector("[data-main] h1")?.textContent === "New chat";
      new MutationObserver((_, observer) => {
        if (window.__firstScreen === undefined && seen()) {
          window.__firstScreen = performance.now();
          window.__firstScripts = performance
            .getEntriesByType("resource")
            .map((e) => new URL(e.name).pathname)
            .filter((path) => path.startsWith("/assets/") && path.endsWith(".js"))
            .map((path) => path.slice("/assets/".length));
          observer.disconnect();
        }
      }).observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
    },
    prepare: async (context) => {
      if (slowdown > 1) {
        context.on("page", async (p) => {
          const cdp = await context.newCDPSession(p);
          await cdp.send("Emulation.setCPUThrottlingRate", { rate: slowdown });
        });
      }
    },
  });
  await page.waitForFunction(() => window.__firstScreen !== undefined, null, { timeout: 60000 });
  const { ms, fetched } = await page.evaluate(() => ({ ms: window.__firstScreen, fetched: window.__firstScripts }));
  const problems = page.problems;
  await page.closeAll();
  if (problems.length > 0) throw new Error(`the page reported: ${problems.join("; ")}`);
  return { ms, fetched: [...new Set(fetched)] };
}

const server = await serveStatic(dist);
const { browser, close } = await launchBrowser();
try {
  console.log("page shipped");
  console.log(`  scripts      ${String(scripts.length).padStart(3)} files  ${sizes(scripts)}`);
  console.log(`  stylesheet   ${String(styles.length).padStart(3)} files  ${sizes(styles)}`);
  let first = null;
  for (const slowdown of [1, 4]) {
    const times = [];
    for (let i = 0; i < LOADS; i++) {
      const run = await load(browser, `${server.url}/`, slowdown);
      times.push(run.ms);
      first ??= run.fetched;
    }
    if (slowdown === 1) {
      console.log(`  first screen ${String(first.length).padStart(3)} files  ${sizes(first)}`);
      // The browser preview's stand-in backend comes in a script of its own.
      const inApp = first.filter((f) => !/^preview-[\w-]+\.js$/.test(f));
      console.log(`    in the app ${String(inApp.length).padStart(3)} files  ${sizes(inApp)} (less the preview backend)`);
    }
    times.sort((a, b) => a - b);
    const median = times[Math.floor(times.length / 2)];
    const label = slowdown === 1 ? "full speed" : `processor ${slowdown}x slower`;
    console.log(`time to the first screen, ${label}: median ${Math.round(median)} ms, worst ${Math.round(times.at(-1))} ms (${LOADS} loads)`);
  }
} finally {
  await close();
  await server.close();
}
