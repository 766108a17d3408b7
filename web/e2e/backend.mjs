// End-to-end cases of the page against the real backend: the built
// application on the loopback host (TOVRIN_DESKTOP names its executable),
// with a temporary HOME, driven in headless Chromium and through the
// host's control channel.

import { spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { assert, assertEqual, launchBrowser, openPage, runAll, test } from "./harness.mjs";
import { chatBackendCases } from "./chat-backend.mjs";

const exe = process.env.TOVRIN_DESKTOP;
if (!exe) {
  console.error("TOVRIN_DESKTOP must name the built tovrin-desktop");
  console.log("0 passed, 1 failed");
  process.exit(1);
}

/** Starts the application with a fresh HOME; answers its address and keys. */
function startApp(prepare = () => {}) {
  const home = mkdtempSync(join(tmpdir(), "tovrin-e2e-"));
  prepare(home);
  const key = randomBytes(16).toString("hex");
  const control = randomBytes(16).toString("hex");
  const child = spawn(exe, [], {
    env: { ...process.env, HOME: home, TOVRIN_SHELL: "http", TOVRIN_HTTP_PORT: "0", TOVRIN_SHELL_KEY: key, TOVRIN_CONTROL_KEY: control },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let errors = "";
  child.stderr.on("data", (d) => (errors += d));
  return new Promise((ok, fail) => {
    let out = "";
    child.stdout.on("data", (d) => {
      out += d;
      const m = out.match(/http:\/\/127\.0\.0\.1:(\d+)\//);
      if (m) ok({ home, key, control, child, base: `http://127.0.0.1:${m[1]}` });
    });
    child.on("exit", (code) => fail(new Error(`the application ended (${code}): ${errors}`)));
  }).then((app) => ({
    ...app,
    ctl: (action, body = {}) =>
      fetch(`${app.base}/__shell/control/${action}`, {
        method: "POST",
        headers: { Authorization: `Bearer ${app.control}`, "Content-Type": "application/json" },
        body: JSON.stringify(body),
      }).then((r) => r.json()),
    stop: async () => {
      await fetch(`${app.base}/__shell/control/quit`, {
        method: "POST",
        headers: { Authorization: `Bearer ${app.control}` },
        body: "{}",
      }).catch(() => undefined);
      await new Promise((done) => (child.exitCode !== null ? done() : child.on("exit", done)));
      rmSync(home, { recursive: true, force: true });
    },
  }));
}

async function ready(env, app) {
  const page = await openPage(env.browser, `${app.base}/#key=${app.key}`);
  await page.waitForSelector("[data-main]");
  await page.waitForFunction(() => !document.querySelector("[data-splash]"), null, { timeout: 10000 });
  // A fresh household has no setup profile, so setup covers the window: skip it. The
  // household's files come with their commands; until then the skip's write fails
  // quietly and setup still goes for this page's life.
  await page.click('[data-setup="welcome"] button:text-is("Skip setup")', { timeout: 10000 });
  await page.waitForFunction(() => !document.querySelector("[data-setup]"));
  return page;
}

const title = (page) => page.$eval("[data-main] h1", (el) => el.textContent);

test("inside the application the page runs on the native bridge", async (env) => {
  const app = await startApp();
  try {
    const page = await ready(env, app);
    assert(await page.evaluate(() => document.documentElement.hasAttribute("data-native")), "data-native is set");
    const settings = await page.evaluate(() => window.__TOVRIN_INTERNALS__.invoke("get_settings", {}));
    assert(/^[0-9a-f]{32}$/.test(settings.api_key), `a fresh engine key, got ${settings.api_key}`);
    const refused = await page.evaluate(() => window.__TOVRIN_INTERNALS__.invoke("Chat", {}).catch((e) => e));
    assertEqual(refused, "Command Chat not found");
    // Commands of screens still to come answer "not found"; the page itself
    // must run without errors.
    assertEqual(page.problems.filter((p) => p.startsWith("page error")), [], "page errors");
    await page.closeAll();
  } finally {
    await app.stop();
  }
});

test("a menu choice raised through the control channel drives the page", async (env) => {
  const app = await startApp();
  try {
    const page = await ready(env, app);
    assertEqual(await title(page), "New chat");
    await app.ctl("menu", { id: "page-workshop" });
    await page.waitForFunction(() => document.querySelector("[data-main] h1")?.textContent === "Models");
    await app.ctl("menu", { id: "help" });
    await page.waitForFunction(() => document.querySelector("[data-main] h1")?.textContent !== "Models");
    await app.ctl("menu", { id: "go-back" });
    await page.waitForFunction(() => document.querySelector("[data-main] h1")?.textContent === "Models");
    await page.closeAll();
  } finally {
    await app.stop();
  }
});

test("the page keeps the menu bar's Sidebar mark and Undo title", async (env) => {
  // A model file on this computer: the message box takes typing while the AI is off.
  const app = await startApp((home) => {
    const models = join(home, "Library", "Application Support", "Tovrin", "models");
    mkdirSync(models, { recursive: true });
    writeFileSync(join(models, "tiny.gguf"), "");
  });
  try {
    const page = await ready(env, app);
    const item = async (id) => (await app.ctl("menus")).flatMap((m) => m.items).find((i) => i.id === id);
    const until = async (id, check, what) => {
      for (let i = 0; i < 100; i += 1) {
        if (check(await item(id))) return;
        await new Promise((done) => setTimeout(done, 50));
      }
      throw new Error(`${what}: ${JSON.stringify(await item(id))}`);
    };
    assertEqual((await item("toggle-sidebar")).checked, true);
    // The page's own sidebar button sets the mark; no menu choice was made.
    const button = page.locator(".titlebar-controls .icon-button").first();
    await button.click();
    await until("toggle-sidebar", (i) => i.checked === false, "the mark did not follow the hidden sidebar");
    await button.click();
    await until("toggle-sidebar", (i) => i.checked === true, "the mark did not follow the shown sidebar");
    // Typing in the message box retitles and enables Undo.
    assertEqual(await item("undo"), { kind: "custom", id: "undo", label: "Undo", enabled: false });
    await page.click("#message-box");
    await page.keyboard.type("hello");
    await until("undo", (i) => i.label === "Undo Typing" && i.enabled, "Undo did not follow the typing");
    assertEqual(page.problems.filter((p) => /Edit menu not updated|page error/.test(p)), [], "page problems");
    await page.closeAll();
  } finally {
    await app.stop();
  }
});

test("a failed command shows its notice with the backend's sentence", async (env) => {
  // A folder where the settings' temporary file goes makes every save fail.
  const app = await startApp((home) =>
    mkdirSync(join(home, "Library", "Application Support", "Tovrin", "settings.json.tmp"), { recursive: true }),
  );
  try {
    const page = await ready(env, app);
    await page.click('[data-page-tab="workshop"]');
    await page.click('.sidebar [data-section="appearance"]');
    await page.click('[data-theme-card="dark"]');
    const notice = page.locator('[role="region"][aria-label="Messages"] .notice-text').first();
    await notice.waitFor();
    const text = await notice.textContent();
    const expected = `Appearance not saved. could not write ${app.home}/Library/Application Support/Tovrin/settings.json.tmp: File exists (os error 17)`;
    assertEqual(text, expected);
    await page.closeAll();
  } finally {
    await app.stop();
  }
});

chatBackendCases({ startApp, ready });

const ok = await runAll(async () => {
  const { browser, close } = await launchBrowser();
  return { browser, teardown: close };
});
process.exit(ok ? 0 : 1);
