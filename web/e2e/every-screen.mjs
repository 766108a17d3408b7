// End-to-end cases that walk every screen of the browser preview: the words
// a Linux screen may show, and the contrast of its text in every look.

import { assert, assertEqual, drawn, openPage, test } from "./harness.mjs";

/** Opens the preview past the splash and setup, the fonts loaded. */
async function ready(env, options = {}) {
  const page = await openPage(env.browser, env.url + (options.path ?? "/"), options);
  await page.waitForSelector("[data-main]");
  await page.waitForFunction(() => !document.querySelector("[data-splash]"), null, { timeout: 30000 });
  await page.click('[data-setup="welcome"] button:text-is("Skip setup")');
  await page.waitForFunction(() => !document.querySelector("[data-setup]"));
  await page.evaluate(() => document.fonts.ready);
  return page;
}

/**
 * Shows every screen in turn and calls `visit(name)` on each: the chat with
 * the household panel and its Customize sheet, a notice with Undo, every
 * section of Household and Workshop, and each Help guide.
 */
export async function walkScreens(page, visit) {
  await page.click('[data-page-tab="chat"]');
  await visit("chat");
  await page.click("[data-staff-row]");
  await page.waitForSelector(".inspector");
  await visit("chat with the staff panel");
  await page.click('button:text-is("Customize…")');
  await visit("the panel's Customize sheet");
  await page.keyboard.press("Escape");
  await page.evaluate(() =>
    window.__tovrinPreview.notify("Chat deleted.", { action: { label: "Undo", run: () => undefined, undo: true, undoName: "Delete Chat" } }),
  );
  await visit("a notice with Undo");
  for (const tab of ["household", "workshop"]) {
    await page.click(`[data-page-tab="${tab}"]`);
    const sections = await page.$$eval(".sidebar [data-section]", (els) => els.map((e) => e.getAttribute("data-section")));
    for (const id of sections) {
      await page.click(`.sidebar [data-section="${id}"]`);
      await page.waitForFunction((s) => document.querySelector(`.sidebar [data-section="${s}"][aria-current="page"]`), id);
      // A screen's own script arrives the first time it opens.
      await page.waitForFunction(() => !document.querySelector("[data-main] [data-loading]"));
      await drawn(page);
      await visit(`${tab} ${id}`);
      if (id === "filing") {
        await page.click('button:text-is("Where Do These Go?")');
        await page.waitForFunction(() => !document.querySelector('[data-state="asking"], [data-state="unasked"]'));
        await visit("filing with suggestions");
      }
      if (id === "help") {
        const guides = await page.locator(".guide-tabs [role=tab]").count();
        for (let i = 1; i < guides; i += 1) {
          await page.locator(".guide-tabs [role=tab]").nth(i).click();
          await visit(`help guide ${i + 1}`);
        }
      }
    }
  }
}

/**
 * Shows the states the walk above does not reach and calls `visit(name)` on
 * each: the Devices screen after a scan, the House page with a two-floor
 * layout (its walls listed, then a room picked and its move refused), the
 * export sheet, a report that did not send and Diagnostics after its run.
 * The preview must be opened with ?mockBeta=keep, which holds a failed report.
 */
async function walkStates(page, visit) {
  await page.click('[data-page-tab="household"]');
  await page.click('.sidebar [data-section="devices"]');
  await page.click('button:text-is("Scan My Network")');
  await page.waitForSelector(".devices-table tbody tr", { timeout: 20000 });
  await page.waitForSelector('.device-muted:has-text("Last scan")');
  await visit("devices after a scan");

  await page.click('.sidebar [data-section="house"]');
  await page.click('[data-way="layout"]');
  await page.waitForFunction(() => document.querySelectorAll('.house-way [data-preview="waiting"]').length === 0, null, { timeout: 120000 });
  await page.click('[data-layout="two-storey"]');
  await page.waitForSelector(".house-canvas", { timeout: 30000 });
  await page.waitForFunction(() => !document.querySelector(".house-raising"), null, { timeout: 30000 });
  await page.click('[data-group="Walls"] summary');
  await page.waitForSelector(".house-row-state");
  await visit("the house with its walls listed");
  await page.click('[data-pick="room:living"]');
  await page.click('.house-panel button[data-move="left"]');
  await page.waitForSelector('.house-move-note:has-text("The Garage is in the way")');
  await visit("a room picked, its move refused");
  await page.click('button:text-is("Export…")');
  await page.waitForSelector(".house-export-sheet [data-export-caption]", { timeout: 30000 });
  await visit("the export sheet");
  await page.keyboard.press("Escape");
  await page.waitForFunction(() => !document.querySelector(".house-export-sheet"));

  await page.click('[data-page-tab="workshop"]');
  await page.click('.sidebar [data-section="network"]');
  await page.waitForSelector('[data-beta-report][data-status="failed"]');
  await visit("a report that did not send");
  await page.click('.sidebar [data-section="diagnostics"]');
  await page.waitForFunction(() => /^\d+ to fix · \d+ worth a look · \d+ fine$/.test(document.querySelector("[data-diagnostics-heading]")?.textContent ?? ""), null, { timeout: 20000 });
  await page.waitForSelector(".diag-label.ok");
  await visit("diagnostics after a run");
}

// What only a Mac names: its modifier symbols, Command and Option as keys,
// Return as the key that sends, Finder, the Dock and its processors.
const MAC_WORDS = /[⌘⌥⌃]|\bCommand[ -]?[A-Z]\b|\bCommand,|\bOption,|\b(press|Shift\+|Shift-)\s*Return\b|\bReturn (to|key)\b|\bFinder\b|\bDock\b|\bApple Silicon\b|\bthis Mac\b/;

/** Every text the screen shows or speaks: its text nodes, tooltips, labels and placeholders. */
function shownWords() {
  const out = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    if (!["SCRIPT", "STYLE"].includes(n.parentElement?.tagName ?? "")) out.push(n.textContent);
  }
  for (const el of document.querySelectorAll("[title], [aria-label], [placeholder], [aria-description]")) {
    for (const a of ["title", "aria-label", "placeholder", "aria-description"]) if (el.hasAttribute(a)) out.push(el.getAttribute(a));
  }
  return out;
}

test("no screen names a Mac-only key or the Finder", async (env) => {
  const page = await ready(env);
  const found = new Map(); // each text, with the first screen that shows it
  await walkScreens(page, async (screen) => {
    const words = await page.evaluate(shownWords);
    for (const w of words) if (MAC_WORDS.test(w) && !found.has(w)) found.set(w, screen);
  });
  assertEqual([...found].map(([w, screen]) => `${screen}: ${w.trim().slice(0, 160)}`), [], "Mac-only words");
  // The live region speaks the notice's Undo key too.
  const spoken = await page.evaluate(() => [...document.querySelectorAll("[aria-live]")].map((e) => e.textContent).join(" "));
  assert(!MAC_WORDS.test(spoken), spoken);
  assertEqual(page.problems, [], "page problems");
  await page.closeAll();
});


/**
 * The contrast of every text and icon button the screen draws, from computed
 * styles: the colour (with the opacity of the element and its ancestors) over
 * the ancestors' background colours laid one on another. Answers those under
 * 4.5:1 for text (3:1 for large text) and 3:1 for an icon button, as
 * "text (ratio)". Disabled controls, text hidden for screen readers and text
 * over a picture or gradient are left out.
 */
function lowContrast() {
  const canvas = document.createElement("canvas");
  canvas.width = canvas.height = 1;
  const ctx = canvas.getContext("2d", { willReadFrequently: true });
  const colours = new Map();
  const rgba = (css) => {
    if (!colours.has(css)) colours.set(css, paint(css));
    return [...colours.get(css)];
  };
  const paint = (css) => {
    ctx.clearRect(0, 0, 1, 1);
    ctx.fillStyle = "rgba(0, 0, 0, 0)";
    ctx.fillStyle = css;
    ctx.fillRect(0, 0, 1, 1);
    const [r, g, b, a] = ctx.getImageData(0, 0, 1, 1).data;
    return [r, g, b, a / 255];
  };
  const over = (top, under) => [0, 1, 2].map((i) => top[i] * top[3] + under[i] * (1 - top[3]));
  const luminance = (c) => {
    const [r, g, b] = c.map((v) => {
      const s = v / 255;
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const ratio = (a, b) => {
    const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
  };
  /**
   * The background under `el`, or null where a picture or gradient lies under
   * it: what is drawn beneath its middle (which takes in a floating card or the
   * page switch's pill), else its ancestors.
   */
  const backdrop = (el) => {
    const r = el.getBoundingClientRect();
    const stack = document.elementsFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    const at = stack.indexOf(el);
    const beneath = at >= 0 ? stack.slice(at) : [];
    if (at < 0) for (let e = el; e; e = e.parentElement) beneath.push(e);
    const layers = [];
    for (const e of beneath) {
      const css = getComputedStyle(e);
      if (css.backgroundImage !== "none" && !css.backgroundImage.startsWith("url(\"data:image/svg")) return null;
      const c = rgba(css.backgroundColor);
      if (c[3] > 0) layers.push(c);
      if (c[3] >= 1) break;
    }
    let color = [255, 255, 255];
    for (const layer of layers.reverse()) color = over(layer, color);
    return color;
  };
  const opacities = new Map();
  const opacityOf = (el) => {
    if (!el) return 1;
    if (!opacities.has(el)) opacities.set(el, Number(getComputedStyle(el).opacity) * opacityOf(el.parentElement));
    return opacities.get(el);
  };
  const skipped = (el) =>
    el.closest(":disabled, [aria-disabled='true'], [inert], .sr-only, svg, [data-splash]") !== null ||
    !el.checkVisibility({ visibilityProperty: true }) ||
    el.getBoundingClientRect().width < 2;
  for (const a of document.getAnimations()) {
    try {
      a.finish();
    } catch {
      // one that runs for ever keeps its place
    }
  }
  const found = [];
  const check = (el, text, icon) => {
    if (skipped(el)) return;
    const bg = backdrop(el);
    if (!bg) return;
    const css = getComputedStyle(el);
    const fg = rgba(css.color);
    fg[3] *= opacityOf(el);
    if (fg[3] === 0) return; // faded out on purpose
    const size = parseFloat(css.fontSize);
    const large = size >= 24 || (size >= 18.66 && Number(css.fontWeight) >= 700);
    const need = icon || large ? 3 : 4.5;
    const r = ratio(over(fg, bg), bg);
    const where = [el.tagName.toLowerCase(), ...(el.getAttribute("class") ?? "").split(/\s+/).filter(Boolean)].join(".");
    if (r < need) found.push(`"${text.trim().slice(0, 60)}" in ${where} (${r.toFixed(2)}:1, needs ${need})`);
  };
  const isIcon = (text) => text.trim().length <= 2 && !/[\p{L}\p{N}]/u.test(text);
  for (const el of document.body.querySelectorAll("*")) {
    if (["SCRIPT", "STYLE", "OPTION"].includes(el.tagName)) continue;
    const own = [...el.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.textContent).join("");
    if (own.trim() !== "") check(el, own, isIcon(own) && el.closest("button") !== null);
    else if (el.tagName === "BUTTON" && el.querySelector("svg") && el.textContent.trim() === "") check(el, el.getAttribute("aria-label") ?? "icon", true);
  }
  return found;
}

// The eight looks ("System" is Light or Dark), each its own case so they run side by side.
// Past the screens, the states the household reaches by acting: see walkStates.
for (const look of ["tovrin", "light", "dark", "dusk", "hearth", "orchard", "blossom", "morning"]) {
  test(`every screen's text and icon buttons are readable in the ${look} look`, async (env) => {
    const page = await ready(env, { path: "/?mockArtifacts=1&mockBeta=keep" });
    await page.click('[data-page-tab="workshop"]');
    await page.click('.sidebar [data-section="appearance"]');
    await page.click(`[data-theme-card="${look}"]`);
    await page.waitForFunction((t) => document.documentElement.getAttribute("data-theme") === t, look);
    const found = new Map(); // each finding, with the first screen that shows it
    const visit = async (screen) => {
      for (const f of await page.evaluate(lowContrast)) if (!found.has(f)) found.set(f, screen);
    };
    await walkScreens(page, visit);
    await walkStates(page, visit);
    assertEqual([...found].map(([f, screen]) => `${f} on ${screen}`), [], "text under its contrast");
    await page.closeAll();
  });
}
