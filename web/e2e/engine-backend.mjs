// End-to-end cases of the engine and model screens against the real
// backend: a copy of the application with the test engine beside it as
// `llama-server` (TOVRIN_FAKE_ENGINE names it; by default the build's
// tests/servers/fake-llama-server), one small model file in a fresh HOME.

import { spawn } from "node:child_process";
import { createHash, randomBytes } from "node:crypto";
import { copyFileSync, linkSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { assert, assertEqual, assertSoon, assertStays, drawn, test } from "./harness.mjs";

export const MODELS = ["Library", "Application Support", "Tovrin", "models"];

/**
 * A folder with the application (the executable and the modules it loads
 * from beside itself) and the test engine beside it; answers its paths.
 */
export function engineFolder(exe, { window = false } = {}) {
  const root = mkdtempSync(join(tmpdir(), "tovrin-e2e-engine-"));
  mkdirSync(join(root, "bin"));
  const app = join(root, "bin", "tovrin-desktop");
  // The modules the executable loads from beside itself: the application,
  // the PDF reader child's, and the window's for a window rather than the
  // loopback host.
  const modules = ["tovrin-app.so", "tovrin-pdf-reader.so", ...(window ? ["tovrin-window.so"] : [])];
  for (const [from, to] of [[exe, app], ...modules.map((m) => [join(dirname(exe), m), join(root, "bin", m)])]) {
    try {
      linkSync(from, to);
    } catch {
      copyFileSync(from, to);
    }
  }
  const fake = process.env.TOVRIN_FAKE_ENGINE || join(dirname(exe), "tests", "servers", "fake-llama-server");
  copyFileSync(fake, join(root, "bin", "llama-server"));
  return { root, app, record: join(root, "record.jsonl"), remove: () => rmSync(root, { recursive: true, force: true }) };
}

/** The test engine's starts, each its command line. */
function starts(record) {
  let text = "";
  try {
    text = readFileSync(record, "utf8");
  } catch {
    return [];
  }
  return text
    .split("\n")
    .filter((l) => l.trim() !== "")
    .map((l) => JSON.parse(l))
    .filter((l) => l.kind === "start")
    .map((l) => l.argv);
}

const argAfter = (argv, flag) => argv[argv.indexOf(flag) + 1];
const rowText = (page) => page.textContent("[data-engine-button] .engine-text");
const until = (page, fn, arg, timeout = 15000) => page.waitForFunction(fn, arg, { timeout });
const rowIs = (page, text) =>
  until(page, (t) => document.querySelector("[data-engine-button] .engine-text")?.textContent === t, text);

/**
 * Starts the hub stand-in (tests/servers/test-hub beside the build) for the
 * build's hub host with the given routes; answers the variable that routes
 * the application to it, and a stop function.
 */
export async function startHub(exe, host, routes) {
  const dir = mkdtempSync(join(tmpdir(), "tovrin-e2e-hub-"));
  const file = join(dir, "routes.json");
  writeFileSync(file, JSON.stringify(routes));
  const program = process.env.TOVRIN_TEST_HUB_PROGRAM || join(dirname(exe), "tests", "servers", "test-hub");
  const child = spawn(program, [host, file], { stdio: ["pipe", "pipe", "inherit"] });
  const line = await new Promise((ok, fail) => {
    let out = "";
    child.stdout.on("data", (d) => {
      out += d;
      if (out.includes("\n")) ok(out.split("\n")[0]);
    });
    child.on("exit", (code) => fail(new Error(`test-hub ended (${code})`)));
  });
  const { port, ca_file } = JSON.parse(line);
  return {
    env: { TOVRIN_TEST_HUB: `${port}:${ca_file}` },
    stop: () => {
      child.stdin.end();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

/**
 * Runs `body` on the application with the test engine beside it and a small
 * model file; `prepare` adds to the fresh HOME.
 */
export async function withEngineApp(env, { exe, startApp, ready }, body, extraEnv = {}, prepare = () => {}) {
  const folder = engineFolder(exe);
  const app = await startApp(
    (home) => {
      mkdirSync(join(home, ...MODELS), { recursive: true });
      writeFileSync(join(home, ...MODELS, "tiny-chat-Q4_K_M.gguf"), "GGUF test model");
      prepare(home);
    },
    { exe: folder.app, env: { TOVRIN_FAKE_RECORD: folder.record, TOVRIN_FAKE_LOAD_MS: "300", ...extraEnv } },
  );
  try {
    const page = await ready(env, app);
    await body(page, app, folder);
    await page.closeAll();
  } finally {
    await app.stop();
    folder.remove();
  }
}

export function addEngineCases(deps) {
  test("backend: the status row turns the test engine on with a model and off again", async (env) => {
    await withEngineApp(env, deps, async (page, _app, folder) => {
      await assertSoon(() => rowText(page), "Off");
      await page.click("[data-engine-button]");
      await page.click('[data-model-item="tiny-chat-Q4_K_M.gguf"]');
      await rowIs(page, "On · Tiny Chat");
      const all = starts(folder.record);
      assertEqual(all.length, 1, "one start");
      assertEqual(argAfter(all[0], "-m").split("/").pop(), "tiny-chat-Q4_K_M.gguf");
      // The model card says it is in use, with its quantisation tag.
      await page.click('[data-page-tab="workshop"]');
      await page.click('.sidebar [data-section="models"]');
      const card = '[data-model-card="tiny-chat-Q4_K_M.gguf"]';
      await page.waitForSelector(`${card} button[aria-label="Tiny Chat is in use"]`);
      await assertSoon(() => page.textContent(`${card} .file-line`), "Tiny Chat · Q4_K_M · tiny-chat-Q4_K_M.gguf");
      await page.click("[data-engine-button]");
      await page.click('[role="menu"] button:text-is("Turn Off")');
      await rowIs(page, "Off");
      assertEqual(page.problems.filter((p) => p.startsWith("page error")), [], "page errors");
    });
  });

  test("backend: while this computer builds the engine program its step shows, and a start waits and turns the AI on once the program is there", async (env) => {
    const folder = engineFolder(deps.exe);
    const program = join(folder.root, "bin", "llama-server");
    const progress = join(folder.root, "bin", "llama-server.progress");
    renameSync(program, join(folder.root, "built-llama-server"));
    writeFileSync(progress, "51 191\n");
    const app = await deps.startApp(
      (home) => {
        mkdirSync(join(home, ...MODELS), { recursive: true });
        writeFileSync(join(home, ...MODELS, "tiny-chat-Q4_K_M.gguf"), "GGUF test model");
      },
      { exe: folder.app, env: { TOVRIN_FAKE_RECORD: folder.record, TOVRIN_FAKE_LOAD_MS: "300" } },
    );
    try {
      const page = await deps.ready(env, app);
      await rowIs(page, "Getting the AI ready: step 51 of 191");
      // Turned on while the build goes on: the start waits, and the row follows the build.
      const asked = page.waitForRequest((r) => new URL(r.url()).pathname === "/__shell/invoke/engine_start");
      await page.click("[data-engine-button]");
      await page.click('[data-model-item="tiny-chat-Q4_K_M.gguf"]');
      await asked;
      writeFileSync(progress, "190 191\n");
      await rowIs(page, "Getting the AI ready: step 190 of 191");
      assertEqual(starts(folder.record).length, 0, "no start before the program is there");
      // Built: the program takes its place and the progress file goes.
      renameSync(join(folder.root, "built-llama-server"), program);
      rmSync(progress);
      await rowIs(page, "On · Tiny Chat");
      assertEqual(starts(folder.record).length, 1, "one start");
      await page.closeAll();
    } finally {
      await app.stop();
      folder.remove();
    }
  });

  test("backend: saving the Engine page's context length restarts the engine with it", async (env) => {
    await withEngineApp(env, deps, async (page, _app, folder) => {
      await page.click("[data-engine-button]");
      await page.click('[data-model-item="tiny-chat-Q4_K_M.gguf"]');
      await rowIs(page, "On · Tiny Chat");
      await page.click('[data-page-tab="workshop"]');
      await page.click('.sidebar [data-section="engine"]');
      await page.selectOption("#choice-context-length", "8192");
      await page.click('button:text-is("Save Changes")');
      await page.waitForSelector('.save-note:text-is("Saved")', { timeout: 15000 });
      await rowIs(page, "On · Tiny Chat");
      const all = starts(folder.record);
      assertEqual(all.length, 2, "a second start");
      assertEqual(argAfter(all[1], "--ctx-size"), "8192");
    });
  });

  test("backend: sharing the AI waits for the confirmation on the control channel", async (env) => {
    await withEngineApp(env, deps, async (page, app) => {
      await page.click('[data-page-tab="workshop"]');
      await page.click('.sidebar [data-section="network"]');
      await page.check('label:has-text("Share the AI on my home network") input');
      const key = await page.inputValue("#sharing-key");
      assert(/^[0-9a-f]{32}$/.test(key), `the engine key: ${key}`);
      await page.click('button:text-is("Save Changes")');
      const pending = await fetch(`${app.base}/__shell/control/pending?wait=10000`, {
        headers: { Authorization: `Bearer ${app.control}` },
      }).then((r) => r.json());
      assertEqual(pending.length, 1, "one confirmation");
      assertEqual(pending[0].title, "Share the AI on your home network?");
      await app.ctl("answer", { id: pending[0].id, answer: "Turn On" });
      await page.waitForSelector('.save-note:text-is("Saved")', { timeout: 15000 });
      const settings = await page.evaluate(() => window.__TOVRIN_INTERNALS__.invoke("get_settings", {}));
      assertEqual(settings.lan_enabled, true);
      // Cancelling the next one leaves sharing as it was, and the page says so.
      await until(page, () => document.querySelector(".save-note")?.textContent === "");
      await page.uncheck('label:has-text("Share the AI on my home network") input');
      await page.click('button:text-is("Save Changes")');
      await page.waitForSelector('.save-note:text-is("Saved")', { timeout: 15000 });
      await until(page, () => document.querySelector(".save-note")?.textContent === "");
      await page.check('label:has-text("Share the AI on my home network") input');
      await page.click('button:text-is("Save Changes")');
      const again = await fetch(`${app.base}/__shell/control/pending?wait=10000`, {
        headers: { Authorization: `Bearer ${app.control}` },
      }).then((r) => r.json());
      await app.ctl("answer", { id: again[0].id, answer: "Cancel" });
      await until(page, () =>
        [...document.querySelectorAll(".notice-text")].some((e) => e.textContent === "Share the AI on my home network was not turned on."),
      );
    });
  });

  test("backend: the hub is searched, a file downloads with live progress, another is cancelled", async (env) => {
    const dir = mkdtempSync(join(tmpdir(), "tovrin-e2e-files-"));
    const data = Buffer.concat([Buffer.from("GGUF"), randomBytes(3 * 1024 * 1024)]);
    writeFileSync(join(dir, "model.gguf"), data);
    const sha = createHash("sha256").update(data).digest("hex");
    const repo = "tovrin-test/household-GGUF";
    const entry = (path) => ({ type: "file", path, size: data.length, lfs: { oid: sha, size: data.length } });
    const file = (delay) => ({ disk: join(dir, "model.gguf"), content_type: "application/octet-stream", chunk_delay_ms: delay, piece_bytes: 65536 });
    // The build's hub host, from its build setting.
    const cache = readFileSync(join(dirname(deps.exe), "CMakeCache.txt"), "utf8");
    const host = new URL(cache.match(/^TOVRIN_HF_BASE:STRING=(.*)$/m)[1]).host;
    const hub = await startHub(deps.exe, host, {
      "/api/models": { body: [{ id: repo, downloads: 12400, likes: 37 }] },
      [`/api/models/${repo}/tree/main`]: {
        body: [entry("household-Q8_0.gguf"), entry("slow-Q4_0.gguf"), entry("big-Q4_0-00001-of-00002.gguf"), { type: "file", path: "README.md", size: 10 }],
      },
      [`/${repo}/resolve/main/household-Q8_0.gguf`]: file(40),
      [`/${repo}/resolve/main/slow-Q4_0.gguf`]: file(400),
    });
    try {
      await withEngineApp(
        env,
        deps,
        async (page) => {
          await page.click('[data-page-tab="workshop"]');
          await page.click('.sidebar [data-section="models"]');
          await page.fill('input[aria-label="Search models"]', "household");
          await page.keyboard.press("Enter");
          const row = `[data-hub-repo="${repo}"]`;
          await page.waitForSelector(row, { timeout: 15000 });
          await assertSoon(() => page.textContent(`${row} .fine-print`), "12K downloads · 37 likes");
          await page.click(row);
          await page.waitForSelector('[data-hub-file="big-Q4_0-00001-of-00002.gguf"]', { timeout: 15000 });
          const big = '[data-hub-file="big-Q4_0-00001-of-00002.gguf"]';
          await assertSoon(async () => (await page.textContent(big)).includes("· in several parts"), true, "the sharded file says so");
          const listed = assertSoon(() => page.$eval(`${big} button`, (b) => b.disabled), true, "a sharded file cannot be downloaded");
          await assertStays(() => page.$('[data-hub-file="README.md"]'), null, listed, "only GGUF files");
          // One file downloads, its bar moving before it ends.
          const ok = '[data-hub-file="household-Q8_0.gguf"]';
          await page.click(`${ok} button:text-is("Download")`);
          await page.waitForSelector(`${ok} progress`, { timeout: 15000 });
          await until(page, (sel) => Number(document.querySelector(`${sel} progress`)?.value ?? 0) > 0, ok);
          await page.waitForSelector(`${ok} button:text-is("Use")`, { timeout: 20000 });
          await page.waitForSelector('[data-model-card="household-Q8_0.gguf"]', { timeout: 15000 });
          // The slow one is cancelled and no failure shows.
          const slow = '[data-hub-file="slow-Q4_0.gguf"]';
          const slowAnswered = page.waitForResponse(
            (res) => new URL(res.url()).pathname === "/__shell/invoke/download_file" && res.request().postData()?.includes("slow-Q4_0.gguf"),
            { timeout: 30000 },
          );
          await page.click(`${slow} button:text-is("Download")`);
          await page.waitForSelector(`${slow} button:text-is("Cancel")`, { timeout: 15000 });
          await page.click(`${slow} button:text-is("Cancel")`);
          await page.waitForSelector(`${slow} button:text-is("Download")`, { timeout: 15000 });
          // The download's own answer (cancelled) is what a failure notice or a bar left behind would follow.
          const answered = (await slowAnswered).finished().then(() => drawn(page));
          await assertStays(() => page.$(`${slow} progress`), null, answered, "the bar went");
          await assertStays(() => page.$$eval(".notice-text", (els) => els.map((e) => e.textContent)), [], answered, "no notice");
          await assertStays(() => page.$('[data-model-card="slow-Q4_0.gguf"]'), null, answered, "nothing kept of the cancelled file");
        },
        hub.env,
      );
    } finally {
      hub.stop();
      rmSync(dir, { recursive: true, force: true });
    }
  });
}
