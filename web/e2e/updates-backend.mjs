// End-to-end cases of the update and Network screens against the real
// backend: a loopback update feed (the hub stand-in over HTTPS with its own
// authority, a release signed by minisign with a throw-away key), the
// updated-from note and the resume note written by the test.

import { execFileSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { openPage, assert, assertEqual, assertSoon, drawn, test } from "./harness.mjs";
import { testFolder } from "./folders.mjs";
import { startHub, withEngineApp } from "./engine-backend.mjs";

const DATA = ["Library", "Application Support", "Tovrin"];
const PLIST = (version) =>
  `<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict>\n<key>CFBundleIdentifier</key><string>app.tovrin.desktop</string>\n<key>CFBundleShortVersionString</key><string>${version}</string>\n</dict></plist>\n`;

/** A signed release of `version` (about 1 MiB, so a slow route shows progress: an event every 256 KiB) and the feed's key. */
export function release(version) {
  const dir = testFolder("feed-");
  const app = join(dir, "stage", "Tovrin.app", "Contents");
  mkdirSync(join(app, "MacOS"), { recursive: true });
  writeFileSync(join(app, "Info.plist"), PLIST(version));
  writeFileSync(join(app, "MacOS", "tovrin-desktop"), "#!/bin/sh\n", { mode: 0o755 });
  writeFileSync(join(app, "Resources.bin"), randomBytes(1024 * 1024));
  const archive = join(dir, "release.tar.gz");
  execFileSync("tar", ["-czf", archive, "-C", join(dir, "stage"), "Tovrin.app"]);
  execFileSync("minisign", ["-G", "-W", "-p", join(dir, "key.pub"), "-s", join(dir, "key.sec")], { stdio: "ignore" });
  execFileSync("minisign", ["-S", "-s", join(dir, "key.sec"), "-t", "timestamp:1", "-m", archive, "-x", `${archive}.minisig`], {
    stdio: "ignore",
  });
  return { dir, archive, key: join(dir, "key.pub"), signature: readFileSync(`${archive}.minisig`).toString("base64") };
}

async function feedFor(exe, routes) {
  const hub = await startHub(exe, "127.0.0.1", routes);
  const [port, ca] = hub.env.TOVRIN_TEST_HUB.split(":");
  return { hub, port, ca };
}

/** The page past setup: the overlay skipped, as the shared `ready` does. */
async function skipSetup(page) {
  await page.click('[data-setup="welcome"] button:text-is("Skip setup")', { timeout: 30000 });
  await page.waitForFunction(() => !document.querySelector("[data-setup]"));
}

const notices = (page) => page.$$eval("[data-notice-id]", (els) => els.map((e) => e.querySelector("p, span")?.textContent ?? e.textContent));
const hasNotice = (page, text) => notices(page).then((all) => all.some((n) => n.includes(text)));

export function updatesCases({ exe, startApp, ready }) {
  test("updates: the card and Settings follow the loopback feed through downloading and ready", async (env) => {
    const r = release("0.1.9");
    let feed;
    try {
      // Every connection of the feed goes to the hub's port, whatever the address names.
      const doc = {
        version: "0.1.9",
        notes: "## Better things\n\n- A faster start",
        pub_date: "2026-12-01T00:00:00Z",
        url: "https://127.0.0.1/release.tar.gz",
        signature: r.signature,
      };
      feed = await feedFor(exe, {
        "/beta/latest.json": { body: doc },
        "/release.tar.gz": { disk: r.archive, chunk_delay_ms: 200, piece_bytes: 65536 },
      });
      const app = await startApp(() => {}, { env: { TOVRIN_TEST_FEED: `${feed.port}:${feed.ca}:${r.key}` } });
      try {
        const page = await ready(env, app);
        await page.click('[data-page-tab="workshop"]');
        await page.click('.sidebar [data-section="general"]');
        await page.waitForSelector("[data-updates]");
        assertEqual(await page.textContent("[data-updates-version]"), "Tovrin 0.1.8, beta");
        await page.click('[data-updates] button:text-is("Check Now")');
        await page.waitForSelector('[data-update-card="downloading"] progress', { timeout: 15000 });
        assertEqual(await page.textContent(".update-card .update-title"), "Downloading Tovrin 0.1.9");
        assert((await page.textContent("[data-updates-text]")).endsWith("Downloading Tovrin 0.1.9."), "Settings says downloading");
        assert(await page.isDisabled('[data-updates] button:text-is("Check Now")'), "Check Now waits while downloading");
        await page.waitForSelector('[data-update-card="ready"]', { timeout: 30000 });
        assertEqual(await page.textContent(".update-card .update-title"), "Tovrin 0.1.9 is ready");
        assert((await page.textContent("[data-updates-text]")).endsWith("Tovrin 0.1.9 is downloaded and ready to install."), "Settings says ready");
        await page.screenshot({ path: join(shots(), "update-card-settings.png") });
        await page.click('.update-card button:text-is("What\'s New")');
        await page.waitForSelector('[role="dialog"] [data-update-notes] h2, [role="dialog"] [data-update-notes] h1, [role="dialog"] [data-update-notes] li');
        assertEqual(await page.textContent('[role="dialog"] .dialog-title'), "What's in Tovrin 0.1.9");
        await page.click('[role="dialog"] button:text-is("Later")');
        // This copy does not run from a Tovrin.app folder: Restart says so.
        await page.click('.update-card button:text-is("Restart to Update")');
        await assertSoon(() => hasNotice(page, "does not run from a Tovrin.app folder"), true, "the restart's failure", 10000);
        await page.closeAll();
      } finally {
        await app.stop();
      }
    } finally {
      feed?.hub.stop();
      rmSync(r.dir, { recursive: true, force: true });
    }
  });

  test("updates: the updated-from notice waits for setup; Check Now and the menu's check show their notices; Network lists the requests", async (env) => {
    const r = release("0.1.9");
    const feed = await feedFor(exe, { "/beta/latest.json": { status: 204, body: "", text: true } });
    const app = await startApp(
      (home) => {
        mkdirSync(join(home, ...DATA), { recursive: true });
        writeFileSync(join(home, ...DATA, "last-version"), "0.1.7\n");
      },
      { env: { TOVRIN_TEST_FEED: `${feed.port}:${feed.ca}:${r.key}` } },
    );
    try {
      // The page learns the version it was updated from with its first commands:
      // the launch note and the status, asked twice.
      const answered = [];
      const page = await openPage(env.browser, `${app.base}/#key=${app.key}`, {
        prepare: (context) => context.on("requestfinished", (req) => answered.push(new URL(req.url()).pathname.split("/").pop())),
      });
      await page.waitForSelector('[data-setup="welcome"]', { timeout: 30000 });
      const asked = (name) => answered.filter((n) => n === name).length;
      await assertSoon(() => [asked("update_launch_note"), asked("update_status") >= 2], [1, true], "the page's first update commands", 15000);
      await drawn(page);
      assert(!(await hasNotice(page, "Tovrin updated from")), "no updated-from notice while setup is in front");
      await skipSetup(page);
      await assertSoon(() => hasNotice(page, "Tovrin updated from 0.1.7 to 0.1.8."), true, "the updated-from notice");

      await page.click('[data-page-tab="workshop"]');
      await page.click('.sidebar [data-section="general"]');
      await page.click('[data-updates] button:text-is("Check Now")');
      await assertSoon(() => hasNotice(page, "Tovrin 0.1.8 is the newest version."), true, "Check Now's notice", 15000);
      await page.$$eval("[data-notice-id] button[aria-label^='Dismiss'], [data-notice-id] .notice-close", (bs) => bs.forEach((b) => b.click()));
      const menu = await app.ctl("menu", { id: "check-updates" });
      assert(menu && menu.sent !== false, `the menu item sent: ${JSON.stringify(menu)}`);
      await assertSoon(
        () => page.evaluate(() => window.__TOVRIN_INTERNALS__.invoke("net_activity", {}).then((a) => a.events.length)),
        2,
        "two checks made",
        15000,
      );
      await assertSoon(() => hasNotice(page, "Tovrin 0.1.8 is the newest version."), true, "the menu check's notice");
      // Six more checks: eight requests in all.
      for (let i = 0; i < 6; i++) await page.evaluate(() => window.__TOVRIN_INTERNALS__.invoke("update_check", {}));

      await page.click('.sidebar [data-section="network"]');
      await page.waitForSelector("[data-net-socket]", { timeout: 15000 });
      const port = new URL(app.base).port;
      const sockets = await page.$$eval("[data-net-socket]", (els) => els.map((e) => e.textContent));
      assert(sockets.some((s) => s.includes(`127.0.0.1:${port}`) && s.includes("LISTEN")), `the host's socket among ${JSON.stringify(sockets)}`);
      const rows = await page.$$eval("[data-net-request]", (els) => els.map((e) => e.textContent));
      assertEqual(rows.length, 5, "folded after five");
      assertEqual(await page.textContent('[data-net-requests] button.link-button'), "Show all (8)");
      const times = await page.evaluate(() =>
        window.__TOVRIN_INTERNALS__.invoke("net_activity", {}).then((a) => a.events.map((e) => e.timestamp_ms)),
      );
      assert(times.every((t, i) => i === 0 || times[i - 1] <= t), "the log answers oldest first");
      assert(rows.every((r) => r.includes(`https://127.0.0.1:${feed.port}/beta/latest.json`)), "each row names the feed");
      await page.click('[data-net-requests] button.link-button');
      assertEqual((await page.$$("[data-net-request]")).length, 8);
      await page.screenshot({ path: join(shots(), "network.png"), fullPage: true });
      await page.closeAll();
    } finally {
      await app.stop();
      feed.hub.stop();
      rmSync(r.dir, { recursive: true, force: true });
    }
  });

  test("updates: a resume note written by the test restarts its model, or names it gone", async (env) => {
    const note = (model) => (home) => {
      mkdirSync(join(home, ...DATA), { recursive: true });
      writeFileSync(join(home, ...DATA, "resume-after-update.json"), JSON.stringify({ model, at_ms: Date.now() }));
    };
    await withEngineApp(
      env,
      { exe, startApp, ready },
      async (page) => {
        await assertSoon(
          () => page.evaluate(() => window.__TOVRIN_INTERNALS__.invoke("engine_status", {}).then((s) => [s.state, s.model])),
          ["running", "tiny-chat-Q4_K_M.gguf"],
          "the resumed model runs",
          20000,
        );
      },
      {},
      note("tiny-chat-Q4_K_M.gguf"),
    );
    await withEngineApp(
      env,
      { exe, startApp, ready },
      async (page) => {
        await assertSoon(() => hasNotice(page, "The AI is off after the update."), true, "the gone notice", 15000);
        const text = (await notices(page)).find((n) => n.includes("The AI is off after the update."));
        assert(/is no longer on this computer\.$/.test(text), text);
        assert(await page.isVisible('[data-notice-id] button:text-is("Choose a Model")'), "Choose a Model");
        const status = await page.evaluate(() => window.__TOVRIN_INTERNALS__.invoke("engine_status", {}));
        assert(status.state !== "running" && status.state !== "starting", `the engine stays off: ${JSON.stringify(status)}`);
      },
      {},
      note("gone-model-Q4_K_M.gguf"),
    );
  });
}

function shots() {
  const dir = process.env.TOVRIN_SHOTS || join(process.env.XDG_CACHE_HOME || join(process.env.HOME, ".cache"), "tovrin-shots");
  mkdirSync(dir, { recursive: true });
  return dir;
}
