// End-to-end cases of the page for every household in the browser preview:
// reading by keyboard, what a screen reader hears, forced colours, zoom, and
// axe's checks over the main screens in a dark and a light look.

import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { assert, assertEqual, assertGone, assertSoon, drawn, openPage, test } from "./harness.mjs";
import { walkScreens } from "./every-screen.mjs";

const AXE = createRequire(import.meta.url).resolve("axe-core/axe.min.js");

async function start(env, options = {}) {
  const page = await openPage(options.browser ?? env.browser, `${env.url}/${options.query ?? ""}`, options);
  await page.waitForSelector("[data-main]");
  await page.waitForFunction(() => !document.querySelector("[data-splash]"), null, { timeout: 30000 });
  return page;
}

async function skipSetup(page) {
  await page.click('[data-setup="welcome"] button:text-is("Skip setup")');
  await page.waitForFunction(() => !document.querySelector("[data-setup]"));
}

test("access: the Beta terms scroll from the keyboard alone", async (env) => {
  const page = await start(env, { query: "?mockBeta=fresh" });
  await page.click('button:text-is("Read the full terms")');
  await page.waitForSelector('[data-legal="terms"] h3');
  const top = () => page.$eval('[data-legal="terms"]', (el) => el.scrollTop);
  assert((await page.$eval('[data-legal="terms"]', (el) => el.scrollHeight > el.clientHeight + 100)), "the text is longer than its box");
  // From Done, Tab reaches the text (the sheet keeps the focus inside it).
  await page.keyboard.press("Tab");
  assertEqual(await page.evaluate(() => document.activeElement?.getAttribute("data-legal")), "terms", "the text takes the focus");
  // Each key once the scroll before it has ended, so none cuts another short.
  const atEnd = () => page.$eval('[data-legal="terms"]', (el) => Math.abs(el.scrollHeight - el.clientHeight - el.scrollTop) < 2);
  await page.keyboard.press("End");
  await assertSoon(atEnd, true, "End reaches the end", 15000);
  await assertGone(top, 0, () => page.keyboard.press("Home"), "Home goes back to the start", 15000);
  await page.keyboard.press("PageDown");
  await assertSoon(async () => (await top()) > 0, true, "Page Down scrolls", 15000);
  await page.closeAll();
});

test("access: announcements are heard with the sidebar hidden, and the same words twice are said twice", async (env) => {
  const page = await start(env);
  await skipSetup(page);
  await page.click('button[aria-label="Hide Sidebar"]');
  await page.waitForSelector('.shell[data-sidebar="hidden"]');
  // Count the nodes each live region gains, as a screen reader hears them.
  await page.evaluate(() => {
    window.__said = [];
    new MutationObserver((changes) => {
      for (const c of changes) for (const n of c.addedNodes) window.__said.push(n.textContent);
    }).observe(document.querySelector("[data-announcer]"), { childList: true, subtree: true, characterData: true });
  });
  await page.click(".view-button-slot button");
  await page.waitForSelector(".inspector li button[aria-pressed]");
  const say = () => page.click(".inspector li button[aria-pressed]");
  await say(); // talking to the first staff member
  await say(); // and back to Tovrin
  await say();
  await assertSoon(() => page.evaluate(() => window.__said.length), 3);
  const said = await page.evaluate(() => window.__said);
  assertEqual(said[0], said[2], "the same words twice");
  const region = await page.evaluate(() => {
    const el = document.querySelector("[data-announcer]");
    return { live: el.getAttribute("aria-live"), inert: el.closest("[inert]") !== null };
  });
  assertEqual(region, { live: "polite", inert: false }, "the region is outside anything inert");
  await page.closeAll();
});

test("access: leaving setup puts the focus in the message box once it can take it", async (env) => {
  const page = await start(env);
  await page.waitForSelector('[data-setup="welcome"]');
  // Hold the message box out of reach until three frames after setup has gone.
  await page.evaluate(() => {
    const hold = document.createElement("style");
    hold.textContent = "#message-box { display: none !important; }";
    document.head.append(hold);
    const watch = new MutationObserver(() => {
      if (document.querySelector("[data-setup]")) return;
      watch.disconnect();
      requestAnimationFrame(() => requestAnimationFrame(() => requestAnimationFrame(() => hold.remove())));
    });
    watch.observe(document.body, { childList: true, subtree: true });
  });
  await page.click('button:text-is("Skip setup")');
  await assertSoon(() => page.evaluate(() => document.activeElement?.id), "message-box", "the focus lands in the message box", 30000);
  await page.closeAll();
});

test("access: picking a room in the House panel keeps the focus in the panel, and Back returns it to the row", async (env) => {
  // The page's clock is held once the layouts are drawn, so the raising bar stands until it is
  // moved on: the room is picked under the bar, and the bar's end is a later draw of the panel.
  const page = await start(env, { browser: env.webgl, prepare: (context) => context.clock.install() });
  await skipSetup(page);
  await page.click('[data-page-tab="household"]');
  await page.click('.sidebar [data-section="house"]');
  await page.click('[data-way="layout"]');
  await page.waitForFunction(() => document.querySelectorAll('.house-way [data-preview="waiting"]').length === 0, null, { timeout: 120000 });
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
  await page.click('[data-layout="two-storey"]');
  await page.waitForSelector('[data-pick="room:living"]', { timeout: 30000 });
  await page.focus('[data-pick="room:living"]');
  await page.keyboard.press("Enter");
  await page.waitForSelector(".house-room-panel");
  const focused = () =>
    page.evaluate(() => {
      const at = document.activeElement;
      return at?.closest(".house-panel") ? "in the panel" : `${at?.tagName} ${at?.className} ${at?.textContent?.slice(0, 30)}`;
    });
  assertEqual(await focused(), "in the panel", "the focus moves into the panel");
  // The bar goes in the same draw of the rooms screen as the panel's.
  await assertGone(() => page.locator(".house-raising").count(), 0, () => page.clock.fastForward(10000), "the walls are up");
  assertEqual(await focused(), "in the panel", "the focus stays in the panel past a later draw");
  await page.keyboard.press("Enter"); // the view's first control: back to the rooms
  await page.waitForSelector('[data-pick="room:living"]');
  assertEqual(await page.evaluate(() => document.activeElement?.getAttribute("data-pick")), "room:living", "back on the room's row");
  await page.closeAll();
});

// What is chosen, and one of its unchosen neighbours, on the screens that show them.
const CHOSEN = [
  { where: "the page tab", chosen: '[data-page-tab][aria-current="page"]', other: "[data-page-tab]:not([aria-current])" },
  { where: "the sidebar's section", chosen: '.sidebar [data-section][aria-current="page"]', other: ".sidebar [data-section]:not([aria-current])", open: '[data-page-tab="workshop"]' },
];

/** The look of an element as forced colours leave it: what could tell it apart. */
const mark = (sel) =>
  document.querySelector(sel) &&
  (({ outlineStyle, outlineColor, borderTopStyle, borderTopColor, backgroundColor }) => ({ outlineStyle, outlineColor, borderTopStyle, borderTopColor, backgroundColor }))(
    getComputedStyle(document.querySelector(sel)),
  );

test("access: in forced colours what is chosen still looks chosen", async (env) => {
  const page = await start(env);
  await skipSetup(page);
  await page.emulateMedia({ forcedColors: "active" });
  for (const c of CHOSEN) {
    if (c.open) await page.click(c.open);
    await drawn(page);
    const [chosen, other] = [await page.evaluate(mark, c.chosen), await page.evaluate(mark, c.other)];
    assert(chosen && other, `${c.where}: both are on the screen`);
    assert(JSON.stringify(chosen) !== JSON.stringify(other), `${c.where} looks like the others: ${JSON.stringify(chosen)}`);
  }
  await page.closeAll();
});

test("access: at 200 % zoom nothing runs past its card or the window on Staff and Settings", async (env) => {
  // The window at 1280×860 zoomed to 200 % is 640×430 CSS pixels.
  const page = await start(env, { viewport: { width: 640, height: 430 } });
  await skipSetup(page);
  const overflow = () =>
    page.evaluate(() => {
      const out = [];
      const width = document.documentElement.clientWidth;
      for (const card of document.querySelectorAll("[data-main] .card")) {
        const box = card.getBoundingClientRect();
        for (const el of card.querySelectorAll("*")) {
          const r = el.getBoundingClientRect();
          if (r.width > 0 && (r.right > box.right + 1 || r.right > width)) out.push(`${el.tagName.toLowerCase()} "${el.textContent.trim().slice(0, 30)}"`);
        }
      }
      return out;
    });
  await page.click('[data-page-tab="household"]');
  await page.click('.sidebar [data-section="staff"]');
  await page.waitForSelector("[data-main] .staff-card-buttons");
  assertEqual(await overflow(), [], "Staff");
  await page.click('[data-page-tab="workshop"]');
  await page.click('.sidebar [data-section="general"]');
  await page.waitForSelector("[data-main] .card");
  assertEqual(await overflow(), [], "Settings");
  await page.closeAll();
});

for (const look of ["dark", "light"]) {
  test(`access: axe finds no violation on the main screens in the ${look} look`, async (env) => {
    const page = await start(env, { query: "?mockArtifacts=1" });
    await skipSetup(page);
    await page.click('[data-page-tab="workshop"]');
    await page.click('.sidebar [data-section="appearance"]');
    await page.click(`[data-theme-card="${look}"]`);
    await page.waitForFunction((t) => document.documentElement.getAttribute("data-theme") === t, look);
    await page.evaluate(readFileSync(AXE, "utf8")); // past the page's script policy, as a tool is
    const found = new Map(); // each rule's finding, with the first screen that shows it
    await walkScreens(page, async (screen) => {
      const result = await page.evaluate(async () => {
        // Colours read mid-fade are neither look's: the screen's transitions
        // (the look just chosen, the tab just left) end first.
        await Promise.all(document.getAnimations().filter((a) => a instanceof CSSTransition).map((a) => a.finished.catch(() => undefined)));
        const wcag = await window.axe.run(document, {
          runOnly: { type: "tag", values: ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "wcag22aa"] },
          // A few buttons carry fixed names that say more than the badge and
          // caption they show ("Alex, your household" over "This computer").
          rules: { "label-content-name-mismatch": { enabled: false } },
          resultTypes: ["violations"],
        });
        // Headings in order, and every control inside a landmark.
        const layout = await window.axe.run(document, { runOnly: { type: "rule", values: ["heading-order", "region"] }, resultTypes: ["violations"] });
        return { violations: [...wcag.violations, ...layout.violations] };
      });
      for (const v of result.violations) {
        for (const n of v.nodes) {
          const key = `${v.id}: ${n.target.join(" ")}`;
          if (!found.has(key)) found.set(key, screen);
        }
      }
    });
    assertEqual([...found].map(([f, screen]) => `${f} on ${screen}`), [], "axe violations");
    await page.closeAll();
  });
}

test("access: the title bar's System button and its keys show the System view", async (env) => {
  const page = await start(env);
  await skipSetup(page);
  const views = () => page.$$eval(".view-buttons button", (els) => els.map((b) => [b.getAttribute("aria-label").split(",")[0], b.title]));
  await assertSoon(views, [["Staff", "Staff (Ctrl+Alt+1)"], ["System", "System (Ctrl+Alt+2)"], ["Folders", "Folders (Ctrl+Alt+3)"]]);
  await page.click('[data-view-button="system"]');
  await page.waitForSelector('.inspector[data-inspector-view="household"]');
  await assertSoon(() => page.$eval('[data-view-button="system"]', (b) => b.getAttribute("aria-pressed")), "true");
  await assertSoon(() => page.locator(".inspector h2").first().textContent(), "System");
  await page.click('[data-view-button="system"]'); // pressed again, it closes
  await page.waitForFunction(() => !document.querySelector(".inspector"));
  await page.keyboard.press("Control+Alt+Digit2");
  await page.waitForSelector(".inspector");
  await assertSoon(() => page.$eval('[data-view-button="system"]', (b) => b.getAttribute("aria-pressed")), "true", "the keys show it too");
  await page.closeAll();
});
