// End-to-end cases of the page's frame against the real backend: a new
// household's files read quietly, and the layout at the window's default size
// (1100 by 720): the setup card, Getting started in the sidebar beside the
// saved chats, the staff card's model names, and the chat's picture card,
// pending chips and notices.
// Each layout case saves its screenshot into e2e/out/ and checks the boxes
// the eye would: inside the window, and not over one another.

import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { dropOnBox, outsideFolder, send, storeChats, turnOnChosenModel, waitDone, waitNotice, withChatApp } from "./chat-backend.mjs";
import { MODELS } from "./engine-backend.mjs";
import { assert, assertEqual, assertSoon, openPage, solidPng, test } from "./harness.mjs";

const out = join(dirname(fileURLToPath(import.meta.url)), "out");
const WINDOW = { width: 1100, height: 720 };

/** The boxes of the last element each selector finds (null for none), after saving the screenshot `name`. */
async function shot(page, name, selectors) {
  mkdirSync(out, { recursive: true });
  await page.screenshot({ path: join(out, `${name}.png`) });
  return page.evaluate(
    (list) =>
      list.map((s) => {
        const el = [...document.querySelectorAll(s)].pop();
        if (!el) return null;
        const r = el.getBoundingClientRect();
        return { what: s, left: r.left, top: r.top, right: r.right, bottom: r.bottom };
      }),
    selectors,
  );
}

function assertInside(box, outer, what) {
  assert(box, `${what}: not drawn`);
  const inside = box.left >= outer.left - 0.5 && box.top >= outer.top - 0.5 && box.right <= outer.right + 0.5 && box.bottom <= outer.bottom + 0.5;
  assert(inside, `${what}: ${JSON.stringify(box)} is not inside ${JSON.stringify(outer)}`);
}

function assertApart(a, b, what) {
  assert(a && b, `${what}: not both drawn`);
  const overlap = a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
  assert(!overlap, `${what}: ${JSON.stringify(a)} overlaps ${JSON.stringify(b)}`);
}

const viewport = { left: 0, top: 0, right: WINDOW.width, bottom: WINDOW.height };
const failedReads = (page) => page.problems.filter((p) => p.includes("/__shell/invoke/tovrin_read_text"));
const NOTICE = '[role="region"][aria-label="Messages"] .notice';

// Run in the page: the chat sits at its bottom, not away from it (`bottom`),
// and the last notice stands above the whole composer (`notice`).
const settled = ({ bottom = false, notice = false }) => {
  const s = document.querySelector("[data-main] [data-scroll]");
  const atBottom = s.scrollHeight - s.scrollTop - s.clientHeight <= 1 && !document.querySelector(".jump");
  const last = [...document.querySelectorAll('[role="region"][aria-label="Messages"] .notice')].pop();
  const area = document.querySelector("[data-composer-area]");
  const over = !last || last.getBoundingClientRect().bottom <= area.getBoundingClientRect().top;
  return (!bottom || atBottom) && (!notice || over);
};

/** Waits, frame by frame, until the page is `settled` as `wanted`; fails with `what` after 10 seconds. */
async function drawnSoon(page, wanted, what) {
  await page.waitForFunction(settled, wanted, { polling: "raf", timeout: 10000 }).catch(() => {
    throw new Error(`${what}: not so within 10 seconds`);
  });
}

const ANSWER = Array.from({ length: 14 }, (_, i) => `Step ${i + 1}: check the shelf by the door, then the drawer under it.`).join("\n\n");

export function pageBackendCases({ startApp, ready, exe }) {
  test("page: a new household's missing files read as none without a failed command; present ones are read", async (env) => {
    const fresh = await startApp();
    try {
      const page = await ready(env, fresh);
      await assertSoon(() => page.$eval("[data-main]", (el) => el.getAttribute("data-page")), "chat");
      assertEqual(failedReads(page), [], "failed reads");
      await page.closeAll();
    } finally {
      await fresh.stop();
    }
    const kept = await startApp((home) => {
      const household = join(home, "Tovrin", "Household");
      mkdirSync(household, { recursive: true });
      writeFileSync(join(household, "profile.json"), JSON.stringify({ done: true, skipped: true, focus: [], home: null, created: "2026-01-01T09:00:00Z", start: null }));
      writeFileSync(join(household, "members.json"), JSON.stringify({ members: [{ id: "owner", name: "Sam", role: "adult", agents: null }] }));
    });
    try {
      const page = await openPage(env.browser, `${kept.base}/#key=${kept.key}`);
      await page.waitForSelector("[data-main]");
      await page.waitForFunction(() => !document.querySelector("[data-splash]"), null, { timeout: 30000 });
      await page.click('[data-page-tab="workshop"]');
      await page.click('.sidebar [data-section="members"]');
      await assertSoon(async () => (await page.textContent("[data-main]")).includes("Sam"), true, "the kept member shows");
      assertEqual(await page.$("[data-setup]"), null, "the kept profile keeps setup away");
      assertEqual(failedReads(page), [], "failed reads");
      await page.closeAll();
    } finally {
      await kept.stop();
    }
  });

  test("page: at 1100×720 the setup card fits the window; Getting started keeps Dismiss inside the sidebar", async (env) => {
    const app = await startApp();
    try {
      const page = await openPage(env.browser, `${app.base}/#key=${app.key}`, { viewport: WINDOW });
      await page.waitForSelector('[data-setup="welcome"]', { timeout: 30000 });
      await page.evaluate(() => document.fonts.ready);
      const [card] = await shot(page, "layout-setup-welcome", ['[data-setup="welcome"] .setup-card']);
      // Its whole edge and a little room around it show.
      assertInside(card, { left: 12, top: 12, right: WINDOW.width - 12, bottom: WINDOW.height - 12 }, "the setup card");

      await page.click('button:text-is("Set Up")');
      await page.click('[data-choice="house"]');
      await page.waitForSelector('[data-setup="draw"]');
      await page.click('button:text-is("Draw it later")');
      await page.waitForSelector(".getting-started", { timeout: 20000 });
      const [sidebar, guide, dismiss, toggle] = await shot(page, "layout-getting-started", [
        ".sidebar",
        ".getting-started",
        ".getting-started .gs-head .button",
        ".getting-started .gs-toggle",
      ]);
      assertInside(guide, sidebar, "Getting started");
      assertInside(dismiss, guide, "Dismiss");
      assertApart(toggle, dismiss, "the list's title and Dismiss");
      await page.closeAll();
    } finally {
      await app.stop();
    }
  });

  test("page: at 1100×720 Getting started and 14 saved chats both fit the sidebar; opened, its steps scroll", async (env) => {
    const chats = Array.from({ length: 14 }, (_, i) => ({
      id: `chat-${i + 1}`,
      title: `Saved chat ${i + 1}`,
      agent_id: null,
      updated_ms: 1000 * (i + 1),
      messages: [{ role: "user", content: "Hello" }],
    }));
    const app = await startApp((home) => {
      storeChats(home, chats);
      const household = join(home, "Tovrin", "Household");
      mkdirSync(household, { recursive: true });
      const profile = { done: true, skipped: false, focus: [], home: null, created: 0, start: "house", guide: true, household: false };
      writeFileSync(join(household, "profile.json"), JSON.stringify(profile));
    });
    try {
      const page = await openPage(env.browser, `${app.base}/#key=${app.key}`, { viewport: WINDOW });
      await page.waitForFunction(() => !document.querySelector("[data-splash]"), null, { timeout: 30000 });
      await page.waitForSelector(".getting-started .gs-toggle", { timeout: 20000 });
      await page.waitForFunction(() => document.querySelectorAll("[data-chat-row]").length === 14, null, { timeout: 20000 });
      await page.evaluate(() => document.fonts.ready);
      // Whole chat rows the sidebar shows below its pinned rows, the list as it opens.
      const rowsShown = () =>
        page.evaluate(() => {
          const column = document.querySelector(".sidebar-column").getBoundingClientRect();
          const head = document.querySelector(".chat-head").getBoundingClientRect();
          return [...document.querySelectorAll("[data-chat-row]")].filter((row) => {
            const r = row.getBoundingClientRect();
            return r.top >= head.bottom - 0.5 && r.bottom <= column.bottom + 0.5;
          }).length;
        });
      const cases = [
        { name: "layout-sidebar-guide-folded", open: false, rows: 3 },
        { name: "layout-sidebar-guide-open", open: true, rows: 2 },
      ];
      for (const c of cases) {
        if (c.open) await page.click(".getting-started .gs-toggle");
        await assertSoon(() => page.getAttribute(".getting-started .gs-toggle", "aria-expanded"), String(c.open), c.name);
        const [sidebar, column, guide] = await shot(page, c.name, [".sidebar", ".sidebar-column", ".getting-started"]);
        assertInside(guide, sidebar, `${c.name}: Getting started`);
        assertApart(guide, column, `${c.name}: Getting started and the chat column`);
        const shown = await rowsShown();
        assert(shown >= c.rows, `${c.name}: ${shown} chat rows shown, not at least ${c.rows}`);
      }
      // Open, the steps scroll within what the chat list leaves: the last one comes into view with the focus.
      assert(await page.$eval(".gs-steps", (el) => el.scrollHeight > el.clientHeight), "the open steps scroll");
      await page.focus('[data-step="folder"]');
      const [list, last] = await shot(page, "layout-sidebar-guide-last-step", [".gs-steps", '[data-step="folder"]']);
      assertInside(last, list, "the last step, focused");
      await page.closeAll();
    } finally {
      await app.stop();
    }
  });

  test("page: a staff card's model list names each model by its title", async (env) => {
    const app = await startApp((home) => {
      mkdirSync(join(home, ...MODELS), { recursive: true });
      writeFileSync(join(home, ...MODELS, "tiny.gguf"), "");
    });
    try {
      const page = await ready(env, app);
      await page.click('[data-page-tab="household"]');
      await page.click('.sidebar [data-section="staff"]');
      const picker = page.locator("[data-staff] .staff-model select").first();
      await picker.waitFor();
      await assertSoon(() => picker.locator("option").allTextContents(), ["the model in use", "Tiny"]);
      await page.closeAll();
    } finally {
      await app.stop();
    }
  });

  test("page: at 1100×720 the pending picture, the picture card and notices keep clear of the answer and of each other", async (env) => {
    const files = outsideFolder();
    writeFileSync(join(files, "photo.png"), solidPng([220, 40, 40]));
    writeFileSync(join(files, "letter.docx"), "PK not really a document");
    try {
      await withChatApp(env, { exe, startApp, ready }, { script: [{ content: ANSWER }] }, async (page, app) => {
        await page.setViewportSize(WINDOW);
        await turnOnChosenModel(page);
        await send(page, "Where are the spare keys?");
        await waitDone(page);
        const answer = '[data-role="assistant"]';
        await drawnSoon(page, { bottom: true }, "the chat at its bottom under the answer");

        // A scroll the household did not make (a loaded machine draws the page
        // shorter for a moment, then longer before the scroll's event comes)
        // keeps the chat following its bottom as the composer grows.
        await page.$eval("[data-main] [data-scroll]", (s) => (s.scrollTop -= 120));
        await dropOnBox(page, app, [join(files, "photo.png")]);
        await page.waitForSelector('[data-chip="photo.png"]', { timeout: 10000 });
        await drawnSoon(page, { bottom: true }, "the chat back at its bottom over the pending picture");
        let [last, chip] = await shot(page, "layout-pending-picture", [answer, "[data-pending-files]"]);
        assertApart(last, chip, "the pending picture and the answer");

        // The household's own scroll leaves the bottom; Jump to Latest, clear of the composer, returns.
        await page.mouse.move(600, 300);
        await page.mouse.wheel(0, -400);
        await page.waitForSelector(".jump", { timeout: 10000 });
        let jump, box;
        [jump, box, chip] = await shot(page, "layout-jump-to-latest", [".jump", "[data-composer-area] .composer", "[data-pending-files]"]);
        assertApart(jump, box, "Jump to Latest and the message box");
        assertApart(jump, chip, "Jump to Latest and the pending picture");
        await page.click('button:text-is("Jump to Latest")');
        await drawnSoon(page, { bottom: true }, "the chat at its bottom after Jump to Latest");

        await dropOnBox(page, app, [join(files, "letter.docx")]);
        await waitNotice(page, "File not attached. Tovrin cannot read .docx files.");
        await drawnSoon(page, { notice: true }, "the notice over the composer");
        let notice;
        [notice, chip] = await shot(page, "layout-notice-over-chip", [NOTICE, "[data-pending-files]"]);
        assertApart(notice, chip, "the error notice and the pending picture");
        assertInside(notice, viewport, "the error notice");

        await send(page, "What is in this photo?");
        await page.waitForSelector("[data-picture-gate]");
        await drawnSoon(page, { bottom: true, notice: true }, "the chat at its bottom and the notice over the picture card");
        let gate;
        [last, gate, chip, notice] = await shot(page, "layout-picture-card", [answer, "[data-picture-gate]", "[data-pending-files]", NOTICE]);
        assertApart(last, gate, "the picture card and the answer");
        assertApart(last, chip, "the pending picture and the answer");
        if (notice) assertApart(notice, gate, "the notice and the picture card");
      });
    } finally {
      rmSync(files, { recursive: true, force: true });
    }
  });
}
