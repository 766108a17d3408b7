// End-to-end cases of the page shell in the browser preview.

import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { assert, assertEqual, assertGone, assertSoon, assertStays, openPage, test } from "./harness.mjs";

/** Opens the preview and waits until the start splash has gone; setup is skipped unless kept. */
async function ready(env, options = {}) {
  const page = await openPage(env.browser, env.url + (options.path ?? "/"), options);
  await page.waitForSelector("[data-main]");
  await page.waitForFunction(() => !document.querySelector("[data-splash]"), null, { timeout: 30000 });
  if (!options.keepSetup) {
    await page.click('[data-setup="welcome"] button:text-is("Skip setup")');
    await page.waitForFunction(() => !document.querySelector("[data-setup]"));
  }
  return page;
}

// Skipping setup lands on the Chat page and moves the focus to the message
// box a frame later: a case that puts the focus on a notice waits for that
// move first, so it cannot come between the focus and the key.
const landed = (page) => page.waitForFunction(() => document.activeElement?.id === "message-box");

const attr = (page, name) => page.evaluate((n) => document.documentElement.getAttribute(n), name);
const mainPage = (page) => page.$eval("[data-main]", (el) => el.getAttribute("data-page"));
const title = (page) => page.$eval("[data-main] h1", (el) => el.textContent);
const cmd = process.platform === "darwin" ? "Meta" : "Control";

test("the build emits exactly the embedded file set", async (env) => {
  const assets = readdirSync(join(env.dist, "assets")).sort();
  const top = readdirSync(env.dist).filter((f) => f !== "assets").sort();
  assertEqual(top, ["index.html", "theme-boot.js"], "top-level files");
  const count = (re) => assets.filter((f) => re.test(f)).length;
  assertEqual(count(/^index-[\w-]+\.js$/), 1, "main scripts");
  assertEqual(count(/\.css$/), 1, "stylesheets");
  assertEqual(count(/^dm-(sans|mono)-latin(-ext)?-\d00-normal-[\w-]+\.woff2?$/), 20, "font files");
  for (const who of ["archivist", "builder", "family-educator", "garden-lawn", "home-accountant", "home-chef", "property-records"]) {
    assertEqual(count(new RegExp(`^staff-${who}-[\\w-]+\\.png$`)), 1, who);
  }
  for (const colour of ["black", "gold", "white"]) assertEqual(count(new RegExp(`^wordmark-${colour}-[\\w-]+\\.png$`)), 1, colour);
  // The other scripts are the parts fetched on demand: each one is named by
  // the main script or by a script it names, so none is left unused.
  const scripts = assets.filter((f) => f.endsWith(".js"));
  const reached = new Set(scripts.filter((f) => /^index-/.test(f)));
  for (const from of reached) {
    const text = readFileSync(join(env.dist, "assets", from), "utf8");
    for (const name of scripts) if (text.includes(name)) reached.add(name);
  }
  assertEqual(scripts.filter((f) => !reached.has(f)), [], "scripts no other script names");
  assert(scripts.length > 1, "the screens come in scripts of their own");
  assertEqual(assets.length, 31 + scripts.length, "files under /assets/");
});

test("the page starts under the production policy without errors", async (env) => {
  const page = await ready(env);
  await assertSoon(() => mainPage(page), "chat");
  await assertSoon(() => page.locator('[data-page-tab][aria-current="page"]').textContent(), "Chat");
  const fonts = await page.evaluate(async () => {
    await document.fonts.ready;
    return document.fonts.check('16px "DM Sans"');
  });
  assert(fonts, "DM Sans is loaded");
  assertEqual(page.problems, [], "page problems");
  await page.closeAll();
});

test("the pages and their sections open from the sidebar", async (env) => {
  const page = await ready(env);
  await page.click('[data-page-tab="household"]');
  await assertSoon(() => mainPage(page), "household");
  await assertSoon(() => title(page), "House");
  for (const [id, label] of [["staff", "Staff"], ["devices", "Devices"], ["folders", "Folders"], ["filing", "Filing"], ["memory", "Memory"]]) {
    await page.click(`.sidebar [data-section="${id}"]`);
    await assertSoon(() => title(page), label, `household ${id}`);
  }
  await page.click('[data-page-tab="workshop"]');
  await assertSoon(() => title(page), "Models");
  const sections = await page.$$eval(".sidebar [data-section]", (els) => els.map((e) => e.textContent));
  assertEqual(sections.length, 17, "workshop sections");
  const headings = await page.$$eval(".sidebar .group-heading", (els) => els.map((e) => e.textContent));
  assertEqual(headings, ["Build", "Customize", "Household"]);
  for (const [id, label] of [["console", "Console"], ["agents", "Staff files"], ["changelog", "What's New"], ["general", "Settings"]]) {
    await page.click(`.sidebar [data-section="${id}"]`);
    await assertSoon(() => title(page), label, `workshop ${id}`);
  }
  await page.click('.sidebar [data-section="appearance"]');
  await assertSoon(() => title(page), "Appearance");
  await assertSoon(() => page.locator("[data-theme-card]").count(), 9);
  await page.click('[data-page-tab="chat"]');
  await assertSoon(() => mainPage(page), "chat");
  assertEqual(page.problems, []);
  await page.closeAll();
});

test("history goes back and forward, and a new visit drops the forward entries", async (env) => {
  const page = await ready(env);
  const back = page.locator('button[aria-label="Go back"]');
  const forward = page.locator('button[aria-label="Go forward"]');
  await assertSoon(() => back.isDisabled(), true, "no way back at start");
  await page.click('[data-page-tab="household"]');
  await page.click('.sidebar [data-section="staff"]');
  await page.click('.sidebar [data-section="house"]');
  await back.click();
  await assertSoon(() => title(page), "Staff");
  await back.click();
  await assertSoon(() => title(page), "House");
  await back.click();
  await assertSoon(() => mainPage(page), "chat");
  await assertSoon(() => back.isDisabled(), true, "back is disabled at the first entry");
  await forward.click();
  await assertSoon(() => mainPage(page), "household");
  await assertSoon(() => title(page), "House");
  await page.keyboard.press(`${cmd}+BracketRight`);
  await assertSoon(() => title(page), "Staff");
  await page.keyboard.press(`${cmd}+BracketLeft`);
  await assertSoon(() => title(page), "House");
  await page.click('[data-page-tab="workshop"]');
  await assertSoon(() => forward.isDisabled(), true, "the new visit dropped the forward entries");
  await back.click();
  await assertSoon(() => title(page), "House");
  await back.click();
  await assertSoon(() => mainPage(page), "chat");
  await page.closeAll();
});

test("zoom keys step through the zoom levels and are stored", async (env) => {
  const page = await ready(env, { storage: { "tovrin-zoom": "1.3" } });
  const zoom = () => page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--zoom").trim());
  const stored = () => page.evaluate(() => localStorage.getItem("tovrin-zoom"));
  await assertSoon(() => zoom(), "1", "a stored value that is no step starts at 1");
  await page.keyboard.press(`${cmd}+Equal`);
  await assertSoon(async () => [await zoom(), await stored()], ["1.25", "1.25"]);
  for (let i = 0; i < 6; i++) await page.keyboard.press(`${cmd}+Equal`);
  await assertSoon(() => zoom(), "2", "held at the top");
  const bar = await page.$eval(".titlebar", (el) => [getComputedStyle(el).paddingLeft, getComputedStyle(el).height]);
  assertEqual(bar, ["46px", "52px"], "title-bar insets at zoom 2");
  await page.keyboard.press(`${cmd}+Minus`);
  await assertSoon(() => zoom(), "1.75");
  await page.keyboard.press(`${cmd}+Digit0`);
  await assertSoon(() => zoom(), "1");
  for (let i = 0; i < 4; i++) await page.keyboard.press(`${cmd}+Minus`);
  await assertSoon(() => zoom(), "0.6", "held at the bottom");
  const cssZoom = await page.evaluate(() => document.documentElement.style.zoom);
  assertEqual(cssZoom, "0.6", "the preview zooms the document");
  await page.closeAll();
  const again = await ready(env, { storage: { "tovrin-zoom": "1.5" } });
  await assertSoon(() => again.evaluate(() => document.documentElement.style.getPropertyValue("--zoom")), "1.5", "applied at start-up");
  await again.closeAll();
});

test("shortcut keys reach the message box, a new chat and the inspector views", async (env) => {
  const page = await ready(env);
  await page.click('[data-page-tab="workshop"]');
  await page.keyboard.press(`${cmd}+Shift+KeyM`);
  await page.waitForFunction(() => document.activeElement?.id === "message-box");
  await assertSoon(() => mainPage(page), "chat");
  await page.click('[data-page-tab="household"]');
  await page.keyboard.press(`${cmd}+KeyN`);
  await page.waitForFunction(() => document.activeElement?.id === "message-box");
  await assertSoon(() => mainPage(page), "chat");
  await page.keyboard.press("Control+Alt+Digit1");
  await page.waitForSelector(".inspector");
  await assertSoon(() => page.$eval(".shell", (el) => el.dataset.inspector), "shown", "beside the chat at 1100 px");
  await page.waitForFunction(() => document.activeElement?.classList.contains("inspector"));
  await assertSoon(() => page.locator('[data-staff-row][aria-pressed="true"]').count(), 1);
  await page.keyboard.press("Control+Alt+Digit1");
  await page.waitForSelector(".inspector", { state: "detached" });
  await page.keyboard.press("Control+Alt+Digit3");
  await assertSoon(() => page.$eval(".inspector", (el) => el.dataset.inspectorView), "folders");
  await assertSoon(() => page.evaluate(() => localStorage.getItem("tovrin-panel-view")), "folders");
  await page.closeAll();
});

test("the inspector floats when the window is too narrow", async (env) => {
  const page = await ready(env, { viewport: { width: 1000, height: 700 } });
  await page.click("[data-staff-row]");
  await page.waitForSelector(".inspector.floating");
  await assertSoon(() => page.$eval(".shell", (el) => el.dataset.inspector), "hidden");
  await page.mouse.click(400, 400);
  await page.waitForSelector(".inspector", { state: "detached" });
  await page.closeAll();
});

test("the sidebar button hides and shows the sidebar and stores the choice", async (env) => {
  const page = await ready(env);
  const button = page.locator(".titlebar-controls .icon-button").first();
  await assertSoon(() => button.getAttribute("title"), "Hide Sidebar (Ctrl+Alt+S)");
  await button.click();
  await assertSoon(() => page.$eval(".shell", (el) => el.dataset.sidebar), "hidden");
  await assertSoon(() => button.getAttribute("title"), "Show Sidebar (Ctrl+Alt+S)");
  await assertSoon(() => page.evaluate(() => localStorage.getItem("tovrin-sidebar")), "hidden");
  await page.closeAll();
  const again = await ready(env, { storage: { "tovrin-sidebar": "hidden" } });
  await assertSoon(() => again.$eval(".shell", (el) => el.dataset.sidebar), "hidden");
  await again.closeAll();
});

test("the Appearance page applies a theme at once and keeps it", async (env) => {
  const page = await ready(env);
  await assertSoon(() => attr(page, "data-theme"), "tovrin");
  await page.click('[data-page-tab="workshop"]');
  await page.click('.sidebar [data-section="appearance"]');
  await page.click('[data-theme-card="dark"]');
  await assertSoon(async () => [await attr(page, "data-theme"), await attr(page, "data-scheme")], ["dark", "dark"]);
  await assertSoon(() => page.locator('[data-theme-card="dark"]').getAttribute("aria-pressed"), "true");
  await assertSoon(() => page.evaluate(() => localStorage.getItem("tovrin-theme")), "dark");
  await page.click('[data-theme-card="morning"]');
  await assertSoon(async () => [await attr(page, "data-theme"), await attr(page, "data-scheme")], ["morning", "light"]);
  const mark = await page.$eval(".wordmark", (img) => img.getAttribute("src"));
  assert(/wordmark-black/.test(mark), `light looks show the black wordmark, got ${mark}`);
  assertEqual(page.problems, []);
  await page.closeAll();
});

// theme-boot: with the page's main script held back, the first frame is
// already stamped and coloured in the saved look.
for (const [stored, scheme, theme, bg] of [
  ["system", "dark", "dark", "#0a0a0b"],
  ["system", "light", "light", "#f8fafc"],
  ["light", "dark", "light", "#f8fafc"],
  ["dark", "light", "dark", "#0a0a0b"],
  ["orchard", "light", "orchard", "#0d1a14"],
  ["nonsense", "dark", null, "#0b132b"],
]) {
  test(`theme-boot paints "${stored}" under ${scheme} emulation before the first frame`, async (env) => {
    const context = await env.browser.newContext({ colorScheme: scheme, viewport: { width: 800, height: 500 } });
    await context.addInitScript((value) => {
      localStorage.setItem("tovrin-theme", value);
      requestAnimationFrame(() => {
        const root = document.documentElement;
        const css = getComputedStyle(root);
        window.__firstFrame = {
          theme: root.getAttribute("data-theme"),
          bg: css.getPropertyValue("--bg").trim(),
          // The root may not be parsed yet at the first frame: nothing rendered either way.
          app: document.getElementById("root")?.childElementCount ?? 0,
        };
      });
    }, stored);
    let release;
    const held = new Promise((r) => (release = r));
    await context.route("**/assets/index-*.js", async (route) => {
      await held;
      await route.continue();
    });
    const page = await context.newPage();
    await page.goto(env.url + "/", { waitUntil: "commit" });
    await page.waitForFunction(() => window.__firstFrame !== undefined);
    const first = await page.evaluate(() => window.__firstFrame);
    assertEqual(first, { theme, bg, app: 0 }, "first frame, before the page's script ran");
    release();
    await page.waitForSelector("[data-main]");
    // The settings' theme (the preview's is "tovrin") takes over once loaded.
    await page.waitForFunction(() => document.documentElement.getAttribute("data-theme") === "tovrin");
    await context.close();
  });
}

test("outside links open only through the backend", async (env) => {
  const page = await ready(env);
  await page.evaluate(() => {
    const box = document.createElement("div");
    box.innerHTML =
      '<div data-live-links><a id="live" href="http://example.com/">live</a></div>' +
      '<a id="plain" href="https://example.com/">plain</a><a id="rel" href="/elsewhere">rel</a>' +
      '<a id="hash" href="#message-box">hash</a>';
    document.querySelector("[data-main] .page-body").append(box);
  });
  const before = page.url();
  for (const id of ["live", "plain", "rel"]) {
    await page.click(`#${id}`);
    assertEqual(page.url(), before, `${id} stays on the page`);
  }
  await page.click("#hash");
  assert(page.url().endsWith("#message-box"), "a # link behaves normally");
  await page.closeAll();
});

test("notices stack three at a time, and Escape dismisses one", async (env) => {
  const page = await ready(env);
  await landed(page);
  await page.evaluate(() => {
    const p = window.__tovrinPreview;
    p.notify("First notice.");
    p.notify("Second notice.");
    p.notify("Third notice.");
    p.notify("Fourth notice.");
    p.notify("Decide later in Household > Memory.", { kind: "error" });
  });
  const shown = () => page.$$eval('[role="region"][aria-label="Messages"] .notice-text', (els) => els.map((e) => e.textContent));
  await assertSoon(() => shown(), ["First notice.", "Second notice.", "Third notice."]);
  await page.locator('[data-notice-id="1"]').press("Escape");
  await assertSoon(() => shown(), ["Second notice.", "Third notice.", "Decide later in Household > Memory."], "the error jumps the queue");
  const box = await page.$eval(".notice-stack", (el) => {
    const r = el.getBoundingClientRect();
    const m = document.querySelector("[data-main]").getBoundingClientRect();
    return { centred: Math.abs(r.left + r.width / 2 - (m.left + m.width / 2)) < 1.5, width: r.width };
  });
  assert(box.centred && box.width <= 520, `the stack sits centred over the main area: ${JSON.stringify(box)}`);
  // An error with nothing to press leaves once the household is on another page.
  const error = async () => (await shown()).includes("Decide later in Household > Memory.");
  await assertGone(error, false, async () => {
    await page.click(".notice.error .place-link");
    await assertSoon(async () => [await mainPage(page), await title(page)], ["household", "Memory"], "the place name is a link");
  }, "the error leaves on another page");
  await page.closeAll();
});

test("menu events reach the root in the preview too", async (env) => {
  const page = await ready(env);
  const menu = (id) => page.evaluate((x) => window.__tovrinPreview.emit("menu", x), id);
  await menu("page-household");
  await assertSoon(() => mainPage(page), "household");
  await menu("help");
  await assertSoon(async () => [await mainPage(page), await title(page)], ["workshop", "Help"]);
  await page.waitForFunction(() => document.activeElement?.matches("[data-page-title]"));
  await menu("go-back");
  await assertSoon(() => mainPage(page), "household");
  await menu("toggle-sidebar");
  await assertSoon(() => page.$eval(".shell", (el) => el.dataset.sidebar), "hidden");
  await menu("toggle-inspector");
  // Menu events are taken in order: the sidebar back proves the toggle before it was taken.
  await menu("toggle-sidebar");
  const sidebarBack = async () => (await page.$eval(".shell", (el) => el.dataset.sidebar)) !== "hidden";
  await assertStays(() => page.locator(".inspector").count(), 0, sidebarBack, "the inspector lives beside the Chat page only");
  await menu("page-chat");
  await page.waitForSelector(".inspector");
  await menu("toggle-inspector");
  await page.waitForSelector(".inspector", { state: "detached" });
  await menu("changelog");
  await assertSoon(() => page.locator('[role="dialog"] .dialog-title').textContent(), "What's New in Tovrin 0.1.0");
  await page.closeAll();
});

test("the splash shows the wordmark for the look, then fades away", async (env) => {
  const page = await openPage(env.browser, env.url + "/", { storage: { "tovrin-theme": "light" }, colorScheme: "light" });
  const src = await page.$eval("[data-splash] img", (img) => img.getAttribute("src")).catch(() => null);
  assert(src === null || /wordmark-(black|gold)/.test(src), `splash wordmark ${src}`);
  await page.waitForFunction(() => !document.querySelector("[data-splash]"), null, { timeout: 10000 });
  await page.closeAll();
});

// ---- notices, look and focus, tried as a household would ----

const notify = (page, text, options) =>
  page.evaluate(([t, o]) => {
    const withAction = o?.action ? { ...o, action: { label: o.action, run: () => undefined } } : o;
    window.__tovrinPreview.notify(t, withAction);
  }, [text, options]);
const noticeGone = (page, text, timeout) =>
  page.waitForFunction(
    (t) => ![...document.querySelectorAll(".notice-text")].some((e) => e.textContent === t),
    text,
    { timeout },
  );

test("after a notice is closed by pointer or keyboard, later notices still time out", async (env) => {
  const ways = [
    ["its × by pointer", async (card) => {
      await card.locator(".notice-close").click();
      await card.page().mouse.move(400, 300);
    }],
    ["its action by keyboard", async (card) => {
      await card.locator(".notice-action").press("Enter");
    }],
  ];
  for (const [way, close] of ways) {
    const page = await ready(env);
    await landed(page);
    await notify(page, "Chat deleted.", { action: "Undo" });
    // Another notice may already stand in the stack on a slow start: close this one.
    await close(page.locator(".notice", { has: page.locator(".notice-text", { hasText: /^Chat deleted\.$/ }) }));
    await noticeGone(page, "Chat deleted.", 10000);
    // The page counts the next notice's time on the test clock, which moves only when told.
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 1000);
    await notify(page, "Saved.", { ttlMs: 400 });
    await page.clock.runFor(300);
    assertEqual(await page.locator(".notice-text", { hasText: /^Saved\.$/ }).count(), 1, `after closing ${way}, the notice before its time`);
    // Paused, it would stay; resumed late, it would get 3 seconds.
    await page.clock.runFor(150);
    await noticeGone(page, "Saved.", 10000).catch(() => {
      throw new Error(`after closing ${way}, the next notice did not time out`);
    });
    await page.closeAll();
  }
});

test("a notice raised while a dialog is open waits under it, and its × works once the dialog closes", async (env) => {
  const page = await ready(env);
  await page.evaluate(() => {
    void window.__tovrinPreview.confirmDialog({ title: "Delete this chat?", message: "It goes for good.", action: "Delete" });
  });
  await page.waitForSelector('[role="alertdialog"]');
  await notify(page, "Download failed. The disk is full.", { kind: "error" });
  await page.waitForSelector('.notice-stack[inert] .notice.error', { state: "attached" });
  // A press where the notice's × is drawn reaches the dialog's backdrop.
  const reached = await page.$eval(".notice.error .notice-close", (el) => {
    const r = el.getBoundingClientRect();
    return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)?.closest("[role='alertdialog']") !== null;
  });
  assertEqual(reached, true, "the dialog holds the window");
  await page.click('[role="alertdialog"] button:text-is("Cancel")');
  await page.click(".notice.error .notice-close", { timeout: 5000 });
  await noticeGone(page, "Download failed. The disk is full.", 3000);
  await page.closeAll();
});

test("every theme paints the window's gutter in its document colour", async (env) => {
  const page = await ready(env);
  await page.click('[data-page-tab="workshop"]');
  await page.click('.sidebar [data-section="appearance"]');
  for (const id of ["tovrin", "light", "dark", "dusk", "hearth", "orchard", "blossom", "morning"]) {
    await page.click(`[data-theme-card="${id}"]`);
    const [gutter, docBg, surface] = await page.evaluate(() => {
      const probe = document.createElement("div");
      document.body.append(probe);
      const colour = (value) => {
        probe.style.background = value;
        return getComputedStyle(probe).backgroundColor;
      };
      const answer = [getComputedStyle(document.documentElement).backgroundColor, colour("var(--doc-bg)"), colour("var(--surface)")];
      probe.remove();
      return answer;
    });
    assertEqual(gutter, docBg, `${id}: the gutter`);
    if (["light", "blossom", "morning"].includes(id)) assertEqual(docBg, surface, `${id}: the document colour`);
  }
  await page.closeAll();
});

test("the built stylesheet keeps the standard backdrop filter beside the prefixed one", async (env) => {
  const css = readdirSync(join(env.dist, "assets")).find((f) => f.endsWith(".css"));
  const text = readFileSync(join(env.dist, "assets", css), "utf8");
  assert(/[;{]backdrop-filter:blur/.test(text), "the standard property");
  assert(/-webkit-backdrop-filter:blur/.test(text), "the prefixed property");
  const page = await ready(env);
  await assertSoon(() => page.$eval(".sidebar", (el) => getComputedStyle(el).backdropFilter), "blur(28px) saturate(1.3)");
  await page.closeAll();
});

test("the page switch's pill fits its tab once the fonts arrive, at zoom 1 and 2", async (env) => {
  for (const zoom of ["1", "2"]) {
    const page = await ready(env, {
      storage: { "tovrin-zoom": zoom },
      // The fonts come late, as on a busy first start.
      prepare: (context) =>
        context.route(/\.woff2?$/, async (route) => {
          await new Promise((r) => setTimeout(r, 700));
          await route.continue();
        }),
    });
    await page.evaluate(() => document.fonts.ready);
    await page.waitForFunction(() => document.fonts.check('14px "DM Sans"'));
    const fit = () =>
      page.evaluate(() => {
        const tab = document.querySelector('[data-page-tab][aria-current="page"]');
        const pill = document.querySelector(".page-pill");
        return { tab: tab.offsetWidth, pill: pill ? parseFloat(pill.style.width) : 0 };
      });
    await page.waitForFunction(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true)))));
    const got = await fit();
    assertEqual(got.pill, got.tab, `zoom ${zoom}: pill under the Chat tab`);
    await page.closeAll();
  }
});

test("the message box shows where the focus is", async (env) => {
  const page = await ready(env);
  await page.keyboard.press(`${cmd}+Shift+KeyM`);
  await page.waitForFunction(() => document.activeElement?.id === "message-box");
  const ring = await page.$eval("[data-message-box]", (box) => {
    const own = getComputedStyle(box);
    const field = getComputedStyle(box.querySelector("textarea"));
    return [own.outlineStyle, own.outlineWidth, field.outlineStyle];
  });
  assert(ring[0] !== "none" || ring[2] !== "none", `a focus ring on the message box: ${JSON.stringify(ring)}`);
  await page.closeAll();
});

test("the error screen takes the focus", async (env) => {
  const page = await ready(env);
  // The next render fails: every list search throws until the error screen shows.
  await page.evaluate(() => {
    const find = Array.prototype.find;
    window.__failRenders = true;
    Array.prototype.find = function (...args) {
      if (window.__failRenders) throw new Error("a screen failed to render");
      return find.apply(this, args);
    };
    window.__tovrinPreview.emit("menu", "page-household");
  });
  await page.waitForSelector(".crash");
  await page.evaluate(() => (window.__failRenders = false));
  await assertSoon(() => page.$eval(".crash h1", (h) => h.textContent), "Tovrin could not show this page.");
  await page.waitForFunction(() => document.activeElement?.matches(".crash h1, .crash button"), null, { timeout: 5000 });
  await page.closeAll();
});

test("a section chosen from the menu is scrolled into view in the sidebar", async (env) => {
  const page = await ready(env, { viewport: { width: 1100, height: 720 } });
  await page.evaluate(() => window.__tovrinPreview.emit("menu", "help"));
  await page.waitForFunction(() => document.querySelector("[data-main] h1")?.textContent === "Help");
  await page.waitForFunction(() => {
    const row = document.querySelector('.sidebar [data-section="help"]').getBoundingClientRect();
    const list = document.querySelector(".sidebar-column").getBoundingClientRect();
    return row.top >= list.top - 0.5 && row.bottom <= list.bottom + 0.5;
  }, null, { timeout: 5000 });
  await page.closeAll();
});

test("a page loaded again after its process ended says so, and its address loses the mark", async (env) => {
  const page = await ready(env, { path: "/?restarted=1" });
  await page.waitForFunction(() =>
    [...document.querySelectorAll(".notice-text")].some((n) => n.textContent === "The window stopped working and was opened again. Anything not yet saved in it was lost."),
  );
  assertEqual(await page.evaluate(() => window.location.search), "", "the mark is gone, so a reload says nothing");
  await page.closeAll();
});
