// End-to-end cases of Household > Filing against the real backend: the test
// engine beside the application runs a catalog model that may file; the
// screen asks, files, puts back, trashes and takes back out of the Trash,
// and drops raised on the control channel land in the Inbox through the
// screen and through the sidebar's Filing row. backend.mjs hands in its way
// to start the application.

import { existsSync, mkdirSync, readdirSync, rmSync, truncateSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { engineFolder } from "./engine-backend.mjs";
import { testFolder } from "./folders.mjs";
import { assert, assertEqual, assertSoon, assertStays, test } from "./harness.mjs";

// A catalog model that passed the filing test, at exactly the catalog's size.
const FILER = { file: "Llama-3.2-3B-Instruct-Q4_K_M.gguf", bytes: 2_019_377_696 };

const SCRIPT = [
  { match: "File name: receipt.txt", content: '{"folder": "Receipts/Groceries", "confidence": 97}' },
  { match: "File name: notes.txt", content: '{"folder": "LEAVE", "confidence": 30}' },
];


const row = (name) => `[data-filing-row="${name}"]`;
const stateIs = (page, name, state) =>
  page.waitForFunction(([sel, s]) => document.querySelector(sel)?.getAttribute("data-state") === s, [row(name), state], {
    timeout: 15000,
  });
const noticeShown = (page, text) =>
  page.waitForFunction((t) => [...document.querySelectorAll(".notice-text")].some((n) => n.textContent === t), text);
const countIs = (page, n) =>
  page.waitForFunction(
    (want) => (document.querySelector('[data-row="filing"] [data-filing-count] [aria-hidden]')?.textContent ?? "0") === want,
    String(n),
  );
const inbox = (app) => readdirSync(join(app.home, "Tovrin", "Inbox")).sort();

/** The middle of an element in window points, as the host reports a drop. */
const middleOf = (page, selector) =>
  page.$eval(selector, (el) => {
    const box = el.getBoundingClientRect();
    return { x: Math.round(box.x + box.width / 2), y: Math.round(box.y + box.height / 2) };
  });

export function filingCases({ exe, startApp, ready }) {
  test("backend: Filing asks the test engine, files, puts back, trashes and takes back; drops land in the Inbox", async (env) => {
    const folder = engineFolder(exe);
    // Dropped files come from outside the system folders, which the backend
    // never reads files from.
    const drops = testFolder("filing-drops-");
    writeFileSync(join(drops, "scan.txt"), "Water bill for November.\n");
    writeFileSync(join(drops, "letter.docx"), "not read");
    const script = join(folder.root, "script.json");
    writeFileSync(script, JSON.stringify(SCRIPT));
    const app = await startApp(
      (home) => {
        const models = join(home, "Library", "Application Support", "Tovrin", "models");
        mkdirSync(models, { recursive: true });
        writeFileSync(join(models, FILER.file), "");
        truncateSync(join(models, FILER.file), FILER.bytes);
        const box = join(home, "Tovrin", "Inbox");
        mkdirSync(box, { recursive: true });
        writeFileSync(join(box, "README.txt"), "# Inbox\n");
        writeFileSync(join(box, "receipt.txt"), "Grocer's receipt: milk, bread, eggs. Total 9.40\n");
        writeFileSync(join(box, "notes.txt"), "Things to remember.\n");
        // A file of the same name already there: the filed copy gets a new one.
        mkdirSync(join(home, "Tovrin", "Receipts", "Groceries"), { recursive: true });
        writeFileSync(join(home, "Tovrin", "Receipts", "Groceries", "receipt.txt"), "An older receipt.\n");
      },
      { exe: folder.app, env: { TOVRIN_FAKE_SCRIPT: script } },
    );
    try {
      const page = await ready(env, app);
      // README.txt is the Inbox's own note and waits for nothing.
      await countIs(page, 2);
      await assertSoon(() => page.textContent('[data-row="filing"] [data-filing-count] .sr-only'), "2 files wait to be filed");
      await page.click("[data-engine-button]");
      await page.click(`[data-model-item="${FILER.file}"]`);
      await page.waitForFunction(() => document.querySelector("[data-engine-button] .engine-text")?.textContent?.startsWith("On"), null, {
        timeout: 15000,
      });

      await page.click('[data-page-tab="household"]');
      await page.click('.sidebar [data-section="filing"]');
      await page.waitForSelector(row("receipt.txt"));
      const summed = assertSoon(() => page.textContent("[data-filing-summary]"), "2 not looked at yet and 1 being left alone.");
      await assertStays(() => page.locator("[data-filing-model]").count(), 0, summed, "the model may file");

      // Ask: one proposal, one file that stays.
      await page.click('button:text-is("Where Do These Go?")');
      await stateIs(page, "receipt.txt", "proposed");
      await stateIs(page, "notes.txt", "held");
      await assertSoon(() => page.textContent(`${row("receipt.txt")} .filing-folder`), "Receipts/Groceries");
      await assertSoon(() => page.textContent(`${row("receipt.txt")} .filing-confidence [aria-hidden]`), "Sure · 97");
      await assertSoon(() => page.textContent(`${row("notes.txt")} .filing-held`), "Nowhere obvious for this one, so it stays here.");
      await assertSoon(() => page.textContent("[data-filing-summary]"), "1 file has somewhere to go, 1 staying here and 1 being left alone.");

      // File It, then Put It Back.
      await page.click(`${row("receipt.txt")} button:text-is("File It")`);
      await stateIs(page, "receipt.txt", "filed");
      await assertSoon(() => page.textContent(`${row("receipt.txt")} .filing-filed`), "Filed in Receipts/Groceries as receipt 2.txt");
      assert(existsSync(join(app.home, "Tovrin", "Receipts", "Groceries", "receipt 2.txt")), "the file is in its folder");
      assertEqual(inbox(app), ["README.txt", "notes.txt"]);
      await page.click(`${row("receipt.txt")} button:text-is("Put It Back")`);
      await stateIs(page, "receipt.txt", "unasked");
      assertEqual(inbox(app), ["README.txt", "notes.txt", "receipt.txt"]);
      assert(!existsSync(join(app.home, "Tovrin", "Receipts", "Groceries", "receipt 2.txt")), "gone from the folder");

      // Trash, then the notice's Put It Back.
      await page.click(`${row("notes.txt")} [aria-label="Move to Trash"]`);
      await noticeShown(page, "Moved notes.txt to the Trash.");
      await page.waitForSelector('[data-trashed-row="notes.txt"]');
      assert(existsSync(join(app.home, ".local", "share", "Trash", "files", "notes.txt")), "the file is in the Trash");
      await page.click('.notice-action:text-is("Put It Back")');
      await page.waitForSelector(row("notes.txt"));
      await page.waitForFunction(() => !document.querySelector("[data-trashed-row]"));
      assertEqual(inbox(app), ["README.txt", "notes.txt", "receipt.txt"]);

      // A drop on the screen: one lands, one is refused and shown on the screen.
      const onRows = await middleOf(page, ".filing-rows");
      await app.ctl("drop", { paths: [join(drops, "scan.txt"), join(drops, "letter.docx")], position: onRows });
      await noticeShown(page, "Copied scan.txt to your Inbox.");
      await page.waitForSelector(`${row("scan.txt")}.lit`);
      await assertSoon(() => page.textContent('.filing-page [role="alert"]'), "letter.docx was not copied. Tovrin cannot read .docx files.");

      // A drop on the sidebar's Filing row, from the Chat page.
      await page.click('[data-page-tab="chat"]');
      await countIs(page, 3);
      await app.ctl("drop", { paths: [join(drops, "scan.txt")], position: await middleOf(page, '[data-row="filing"]') });
      // The notice ends the drop's handling: no chip can follow it.
      const copied = noticeShown(page, "Copied scan.txt to your Inbox as scan 2.txt.");
      await copied;
      await countIs(page, 4);
      assertEqual(inbox(app), ["README.txt", "notes.txt", "receipt.txt", "scan 2.txt", "scan.txt"]);
      await assertStays(() => page.locator("[data-chip]").count(), 0, copied, "nothing was attached to the chat");
      assertEqual(page.problems.filter((p) => p.startsWith("page error")), [], "page errors");
      await page.closeAll();
    } finally {
      await app.stop();
      folder.remove();
      rmSync(drops, { recursive: true, force: true });
    }
  });
}
