// End-to-end cases of the engine and model screens against the real
// backend: a copy of the application with the test engine beside it as
// `llama-server` (TOVRIN_FAKE_ENGINE names it; by default the build's
// tests/servers/fake-llama-server), one small model file in a fresh HOME.

import { copyFileSync, linkSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { assert, assertEqual, test } from "./harness.mjs";

const MODELS = ["Library", "Application Support", "Tovrin", "models"];

/** A folder with the application and the test engine beside it; answers its paths. */
function engineFolder(exe) {
  const root = mkdtempSync(join(tmpdir(), "tovrin-e2e-engine-"));
  mkdirSync(join(root, "bin"));
  const app = join(root, "bin", "tovrin-desktop");
  try {
    linkSync(exe, app);
  } catch {
    copyFileSync(exe, app);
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

async function withEngineApp(env, { exe, startApp, ready }, body) {
  const folder = engineFolder(exe);
  const app = await startApp(
    (home) => {
      mkdirSync(join(home, ...MODELS), { recursive: true });
      writeFileSync(join(home, ...MODELS, "tiny-chat-Q4_K_M.gguf"), "GGUF test model");
    },
    { exe: folder.app, env: { TOVRIN_FAKE_RECORD: folder.record, TOVRIN_FAKE_LOAD_MS: "300" } },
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
      assertEqual(await rowText(page), "Off");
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
      assertEqual(await page.textContent(`${card} .file-line`), "Tiny Chat · Q4_K_M · tiny-chat-Q4_K_M.gguf");
      await page.click("[data-engine-button]");
      await page.click('[role="menu"] button:text-is("Turn Off")');
      await rowIs(page, "Off");
      assertEqual(page.problems.filter((p) => p.startsWith("page error")), [], "page errors");
    });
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
}
