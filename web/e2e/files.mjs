// End-to-end cases of the file screens against the real backend: the
// text-file editor (on a small page that places only it, served at the
// application's own address so it talks to the real commands), Workshop >
// Artifacts with its preview and delete, the sidebar's recent files, and
// Household > Folders.

import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, extname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { assert, assertEqual, assertGone, assertSoon, assertStays, openPage, test } from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));

const CHANGED_SINCE_OPENED =
  "This file changed after you opened it, so Tovrin did not save over it. Your typing is still in the box. Reload replaces your typing with the file as it is now, so copy what you want to keep first.";
const CUT_LINE =
  "This file is too long to edit here, so only the first part shows and Save is off. Use Reveal in the file manager, then open the whole file in another app.";

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".woff2": "font/woff2", ".woff": "font/woff" };

/** Builds the editor's host page once, into a temporary folder. */
let hostBuild = null;
function editorHost() {
  hostBuild ??= (async () => {
    const { build } = await import("vite");
    const react = (await import("@vitejs/plugin-react")).default;
    const out = mkdtempSync(join(tmpdir(), "tovrin-editor-host-"));
    process.on("exit", () => rmSync(out, { recursive: true, force: true }));
    await build({
      configFile: false,
      logLevel: "error",
      root: join(here, "editor-host"),
      base: "/__e2e/",
      plugins: [react()],
      build: { outDir: out, emptyOutDir: true, sourcemap: false },
    });
    return out;
  })();
  return hostBuild;
}

const writeHousehold = (home, rel, text) => {
  const path = join(home, "Tovrin", rel);
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, text);
};
const readHousehold = (app, rel) => readFileSync(join(app.home, "Tovrin", rel), "utf8");

export function filesCases({ startApp, ready }) {
  const invoke = (page, cmd, args = {}) => page.evaluate(([c, a]) => window.__TOVRIN_INTERNALS__.invoke(c, a), [cmd, args]);

  /** The editor alone at the application's address, with the real bridge. */
  const openEditor = async (env, app, query) => {
    const out = await editorHost();
    const page = await openPage(env.browser, `${app.base}/__e2e/index.html?${new URLSearchParams(query)}#key=${app.key}`, {
      prepare: (context) =>
        context.route(`${app.base}/__e2e/**`, (route) => {
          const path = new URL(route.request().url()).pathname.slice("/__e2e/".length) || "index.html";
          const file = join(out, path);
          if (!file.startsWith(out) || !existsSync(file)) return route.fulfill({ status: 404, body: "" });
          return route.fulfill({ status: 200, contentType: TYPES[extname(file)] ?? "application/octet-stream", body: readFileSync(file) });
        }),
    });
    await page.waitForSelector("[data-file-editor]");
    page.box = page.locator(".file-editor > textarea");
    page.note = () => page.locator("[data-editor-note]").textContent();
    page.button = (name) => page.locator(".file-editor-toolbar button", { hasText: name });
    page.saves = [];
    page.on("response", async (res) => {
      if (new URL(res.url()).pathname === "/__shell/invoke/tovrin_write_text") page.saves.push([res.status(), await res.json().catch(() => null)]);
    });
    return page;
  };
  const waitText = (page, locator, text) =>
    page.waitForFunction(([sel, t]) => document.querySelector(sel)?.textContent === t, [locator, text], { timeout: 20000 });

  test("files: the editor refuses a save over a changed file, keeps the typing, and Reload takes the new text", async (env) => {
    const app = await startApp((home) => writeHousehold(home, "Notes/plan.md", "first\n"));
    try {
      const page = await openEditor(env, app, { rel: "Notes/plan.md" });
      await page.waitForFunction(() => document.querySelector(".file-editor > textarea")?.value === "first\n");
      await assertSoon(() => page.button("Save").isDisabled(), true, "Save is off while nothing changed");
      await page.box.fill("my typing\n");
      writeHousehold(app.home, "Notes/plan.md", "changed by another app\n");
      await page.button("Save").click();
      await waitText(page, "[data-editor-note]", CHANGED_SINCE_OPENED);
      await assertSoon(() => page.saves, [[422, { message: CHANGED_SINCE_OPENED, kind: "changed_since_opened" }]], "the backend's answer, with its kind");
      await assertSoon(() => page.box.inputValue(), "my typing\n");
      await assertSoon(() => page.button("Save").isDisabled(), true, "Save is off in conflict");
      assertEqual(readHousehold(app, "Notes/plan.md"), "changed by another app\n");
      await assertGone(() => page.button("Reload").count(), 0, async () => {
        await page.button("Reload").click();
        await page.waitForFunction(() => document.querySelector(".file-editor > textarea")?.value === "changed by another app\n");
      }, "Reload goes with the conflict");
      await page.closeAll();
    } finally {
      await app.stop();
    }
  });

  test("files: restoring a version, typing, then Undo restores the file and shows the conflict", async (env) => {
    const app = await startApp((home) => writeHousehold(home, "Notes/list.md", "oldest\n"));
    try {
      const page = await openEditor(env, app, { rel: "Notes/list.md" });
      await page.waitForFunction(() => document.querySelector(".file-editor > textarea")?.value === "oldest\n");
      for (const text of ["middle\n", "newest\n"]) {
        await page.box.fill(text);
        await page.button("Save").click();
        await waitText(page, "[data-editor-note]", "Saved");
      }
      await page.button("Previous Versions (2)").click();
      const rows = page.locator("[data-version] .file-version-line");
      await assertSoon(() => rows.allTextContents(), ["middle", "oldest"]);
      await page.locator("[data-version]").nth(1).click();
      await page.waitForFunction(() => document.querySelector(".file-version-view textarea")?.value === "oldest\n");
      await page.click('button:text-is("Restore This Version")');
      await page.waitForFunction(() => document.querySelector(".file-editor > textarea")?.value === "oldest\n");
      assertEqual(readHousehold(app, "Notes/list.md"), "oldest\n");
      const notice = page.locator(".notice", { hasText: "Restored the version from" });
      await notice.waitFor();
      assert(/^Restored the version from (just now|\d+ minutes? ago)\.$/.test(await notice.locator(".notice-text").textContent()), "notice text");
      await assertSoon(() => page.button("Previous Versions (3)").count(), 1, "the restore kept what it replaced");

      await page.box.fill("typed after the restore\n");
      await notice.locator(".notice-action").click();
      await waitText(page, "[data-editor-note]", CHANGED_SINCE_OPENED);
      assertEqual(readHousehold(app, "Notes/list.md"), "newest\n", "the undo put the replaced text back");
      await assertSoon(() => page.box.inputValue(), "typed after the restore\n", "the typing stays");
      await page.button("Reload").click();
      await page.waitForFunction(() => document.querySelector(".file-editor > textarea")?.value === "newest\n");
      await page.closeAll();
    } finally {
      await app.stop();
    }
  });

  test("files: a 500,000-byte file opens read-only with the long-file line; a missing file is saved into being", async (env) => {
    const app = await startApp((home) => writeHousehold(home, "Notes/long.txt", "x".repeat(500_000)));
    try {
      let page = await openEditor(env, app, { rel: "Notes/long.txt" });
      await waitText(page, "[data-editor-note]", CUT_LINE);
      assertEqual((await page.box.inputValue()).length, 400_000);
      await assertSoon(() => page.box.evaluate((el) => el.readOnly), true, "the box is read-only");
      await assertSoon(() => page.button("Save").isDisabled(), true, "Save is off");
      await page.closeAll();

      const missing = "Nothing is written here yet. Type and save to start it.";
      page = await openEditor(env, app, { rel: "Notes/new/start.md", missing });
      await assertStays(() => page.box.inputValue(), "", waitText(page, "[data-editor-note]", missing), "a new file starts empty");
      await page.box.fill("# Start\n");
      await page.button("Save").click();
      await waitText(page, "[data-editor-note]", "Saved");
      assertEqual(readHousehold(app, "Notes/new/start.md"), "# Start\n");
      await page.waitForFunction(() => document.querySelector("[data-editor-note]")?.textContent === "", null, { timeout: 20000 });
      await page.closeAll();
    } finally {
      await app.stop();
    }
  });

  test("files: Artifacts groups the files, previews one and deletes it with the right warning", async (env) => {
    const app = await startApp((home) => {
      writeHousehold(home, "Notes/2024/plan.md", "# The plan\n\n- paint the fence\n");
      writeHousehold(home, "Exports/Garden chat.txt", "Garden chat\n");
      writeHousehold(home, "Receipts/scan.pdf", "%PDF-1.4\n");
    });
    try {
      const page = await ready(env, app);
      // The recent files lead to the file on the Artifacts page; a tall window shows five.
      await page.setViewportSize({ width: 1100, height: 1000 });
      // Start-up wrote the stock folders' files: the plan changes after them.
      writeHousehold(app.home, "Notes/2024/plan.md", "# The plan\n\n- paint the fence\n");
      await page.click("[data-recent-row]");
      await page.waitForSelector('[data-recent="Notes/2024/plan.md"]', { timeout: 20000 }).catch(() => undefined);
      const shown = await page.locator("[data-recent]").evaluateAll((els) => els.map((e) => e.getAttribute("data-recent")));
      assert(shown.includes("Notes/2024/plan.md"), `recent files: ${shown.join(", ")}`);
      const recent = page.locator('[data-recent="Notes/2024/plan.md"]');
      assert(/^Plan, changed (just now|\d+ minutes? ago)$/.test(await recent.getAttribute("aria-label")), await recent.getAttribute("aria-label"));
      await recent.click();
      await page.waitForFunction(() => document.querySelector("[data-main] h1")?.textContent === "Artifacts");
      await page.waitForSelector('[data-preview="Notes/2024/plan.md"] h1:text-is("The plan")');
      assert(!(await page.locator('[data-preview-body]').textContent()).includes("Loading"), "the preview is read");

      const groups = await page.locator("[data-group] h2").allTextContents();
      assertEqual(groups.slice(0, 1), ["▸Chat exports1 file"], "the fixed group first");
      assert(groups.some((g) => g === "▸Notes1 file"), groups.join("|"));
      const listed = assertSoon(() => page.locator('[data-artifact="Notes/2024/plan.md"] .artifact-name').textContent(), "plan.md · 2024");
      await assertStays(() => page.locator('[data-artifact="Receipts/scan.pdf"]').count(), 0, listed, "a PDF is not a text file");
      await assertStays(() => page.locator("[data-nothing-yet]").count(), 0, listed, "files listed, so no empty line");

      await page.click('[data-preview="Notes/2024/plan.md"] button:text-is("Delete")');
      const dialog = page.locator('[role="alertdialog"]');
      await dialog.waitFor();
      await assertSoon(() => dialog.locator(".dialog-title").textContent(), "Delete this file?");
      assertEqual(
        await dialog.locator(".dialog-description").textContent(),
        "Tovrin will delete Notes/2024/plan.md. A copy is kept in ~/Library/Application Support/Tovrin/history.",
      );
      await assertGone(() => page.locator("[data-preview]").count(), 0, async () => {
        await dialog.locator('button:text-is("Delete plan.md")').click();
        await page.waitForFunction(() => !document.querySelector('[data-artifact="Notes/2024/plan.md"]'));
      }, "the preview closes");
      assert(!existsSync(join(app.home, "Tovrin", "Notes", "2024", "plan.md")), "the file is gone");
      const kept = join(app.home, "Library", "Application Support", "Tovrin", "history", "Notes", "2024", "plan.md");
      assertEqual(readdirSync(kept).length, 1, "one version kept");

      await assertSoon(() => page.locator('[data-group="Chat exports"] .disclosure-button').getAttribute("aria-expanded"), "true");
      await page.click('[data-artifact="Exports/Garden chat.txt"]');
      await page.waitForFunction(() => document.querySelector('[data-preview="Exports/Garden chat.txt"] pre')?.textContent === "Garden chat\n");
      await page.click('[data-preview="Exports/Garden chat.txt"] button:text-is("Delete")');
      await assertSoon(() => dialog.locator(".dialog-description").textContent(), "Tovrin will delete Exports/Garden chat.txt. No copy is kept.");
      await dialog.locator('button:text-is("Cancel")').click();
      assert(existsSync(join(app.home, "Tovrin", "Exports", "Garden chat.txt")), "Cancel keeps the file");
      await page.closeAll();
    } finally {
      await app.stop();
    }
  });

  test("files: Household > Folders lights the focus folders, opens their parents and shows the counts", async (env) => {
    const app = await startApp((home) => {
      writeHousehold(home, "Recipes/soup.md", "# Soup\n");
      writeHousehold(home, "Receipts/Groceries/list.md", "- rice\n");
      writeHousehold(home, "Receipts/Groceries/more.txt", "- beans\n");
      writeHousehold(home, "Beta/reports/day.json", "{}\n");
    });
    try {
      let page = await ready(env, app);
      // The household chose meals at setup.
      const profilePath = join(app.home, "Tovrin", "Household", "profile.json");
      // Setup goes from the window before the skip's profile is saved.
      await assertSoon(() => existsSync(profilePath), true, "the skip's profile saved", 15000);
      const profile = JSON.parse(readFileSync(profilePath, "utf8"));
      writeFileSync(profilePath, JSON.stringify({ ...profile, skipped: false, focus: ["meals"] }, null, 2));
      await page.reload();
      await page.waitForSelector("[data-main]");
      await page.waitForFunction(() => !document.querySelector("[data-splash]"), null, { timeout: 30000 });
      await page.click('[data-page-tab="household"]');
      await page.click('.sidebar [data-section="folders"]');
      await page.waitForSelector("[data-folders-page-tree]");
      const row = (path) => page.locator(`[data-folder="${path}"]`);
      await assertSoon(() => row("Recipes").getAttribute("data-lit"), "true");
      const lit = assertSoon(() => row("Recipes").locator(".start-here").textContent(), "start here");
      await assertStays(() => row("Receipts").getAttribute("data-lit"), null, lit, "Receipts itself is not lit");
      await assertSoon(() => row("Receipts").locator(".tree-toggle").getAttribute("aria-label"), "Collapse Receipts");
      await assertSoon(() => row("Receipts/Groceries").locator(".folder-counts").textContent(), "2 files read");
      await assertSoon(() => row("Receipts/Groceries").getAttribute("data-lit"), "true");
      await assertSoon(() => row("Beta").locator(".folder-counts").textContent(), "not read by staff");
      assertEqual(
        await row("Receipts/Groceries").locator(".folder-note").textContent(),
        "Grocery and food receipts, kept apart so food spending can be granted on its own.",
      );
      // The Inbox's own README is not counted.
      await assertSoon(() => row("Inbox").locator(".folder-counts").textContent(), "empty");
      // The triangle closes Receipts and the choice stays.
      await assertGone(() => row("Receipts/Groceries").count(), 0, () => row("Receipts").locator(".tree-toggle").click(), "the triangle hides Groceries");
      await assertSoon(() => row("Receipts").locator(".tree-toggle").getAttribute("aria-expanded"), "false");
      // A file added meanwhile shows when the window gains focus.
      writeHousehold(app.home, "Recipes/bread.md", "# Bread\n");
      await page.evaluate(() => window.dispatchEvent(new Event("focus")));
      await page.waitForFunction(() => document.querySelector('[data-folder="Recipes"] .folder-counts')?.textContent === "2 files read");
      await page.closeAll();
    } finally {
      await app.stop();
    }
  });
}
