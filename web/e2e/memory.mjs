// End-to-end cases of the memory screens against the real backend on the
// loopback host: the Remember card from a chat turn, Household > Memory's
// rows, questions, Tidy Up and tidy setting, Memory files' meter, Move in,
// and the scheduled tidy on the test clock raising the Household dot.
// backend.mjs hands in its way to start the application.

import { existsSync, mkdirSync, readFileSync, truncateSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { engineFolder } from "./engine-backend.mjs";
import { assert, assertEqual, assertSoon, assertStays, drawn, test } from "./harness.mjs";
import { moveInOnce, toMoveIn } from "./memory-steps.mjs";

/** A model file the catalog says passed the filing test, at its catalog size (sparse). */
const FILING_MODEL = "Llama-3.2-3B-Instruct-Q4_K_M.gguf";
const FILING_MODEL_BYTES = 2_019_377_696;
const DATA = ["Library", "Application Support", "Tovrin"];
const SAT_NOON = Date.UTC(2026, 4, 2, 12, 0);
const SUN_0301 = Date.UTC(2026, 4, 3, 3, 1);

const invoke = (page, cmd, args = {}) => page.evaluate(([c, a]) => window.__TOVRIN_INTERNALS__.invoke(c, a), [cmd, args]);
const until = (page, fn, arg, timeout = 15000) => page.waitForFunction(fn, arg, { timeout });
const noticeShown = (page, text) =>
  until(page, (t) => [...document.querySelectorAll(".notice-text")].some((n) => n.textContent === t), text);

function writeUnder(home, files) {
  for (const [rel, text] of Object.entries(files)) {
    const path = join(home, rel);
    mkdirSync(dirname(path), { recursive: true });
    writeFileSync(path, typeof text === "string" ? text : JSON.stringify(text, null, 2));
  }
}

function question(id, lines, health) {
  return { id, text: "Which is true?", destination: "House", supersedes: [], valid_on: null, reason: null, made_ms: 1, which: lines, which_in: ["House", "House"], health };
}

/**
 * Runs `body` on the application with the test engine beside it, under TZ=UTC,
 * with `files` (paths under HOME) written first; `engine` turns the AI on with
 * the filing model before the body runs.
 */
async function withMemoryApp(env, deps, { files = {}, engine = false, clockMs = null }, body) {
  const folder = engineFolder(deps.exe);
  const extra = { TZ: "UTC", TOVRIN_FAKE_RECORD: folder.record };
  if (clockMs !== null) extra.TOVRIN_TEST_CLOCK_MS = String(clockMs);
  const app = await deps.startApp(
    (home) => {
      writeUnder(home, {
        [join(...DATA, "models", FILING_MODEL)]: "",
        [join(...DATA, "settings.json")]: { idle_unload_minutes: 0, dream_every: "weekly" },
        ...files,
      });
      truncateSync(join(home, ...DATA, "models", FILING_MODEL), FILING_MODEL_BYTES);
    },
    { exe: folder.app, env: extra },
  );
  try {
    const page = await deps.ready(env, app);
    if (engine) {
      await invoke(page, "engine_start", { modelFile: FILING_MODEL });
      await assertSoon(async () => (await invoke(page, "engine_status")).state, "running", "the engine started", 20000);
    }
    try {
      await body(page, app);
    } catch (err) {
      if (process.env.MEMORY_DEBUG) {
        await page.screenshot({ path: "/tmp/mem38-fail.png" });
        console.log(page.problems);
        for (const rel of ["dream-schedule.json", "memory_proposals.json"]) {
          const path = join(app.home, ...DATA, rel);
          console.log(rel, existsSync(path) ? readFileSync(path, "utf8") : "(none)");
        }
      }
      throw err;
    }
    assertEqual(page.problems.filter((p) => p.startsWith("page error")), [], "page errors");
    await page.closeAll();
  } finally {
    await app.stop();
    folder.remove();
  }
}

const household = (app, rel) => readFileSync(join(app.home, "Tovrin", rel), "utf8");

async function openMemory(page) {
  await page.click('[data-page-tab="household"]');
  await page.click('.sidebar [data-section="memory"]');
  await until(page, () => document.querySelector("[data-main] h1")?.textContent === "Memory");
}

async function rememberInChat(page, fact) {
  await page.click('[data-page-tab="chat"]');
  const before = await page.locator("[data-remember-card]").count();
  await page.fill("#message-box", `Remember that ${fact}`);
  await page.keyboard.press("Enter");
  await until(page, (n) => document.querySelectorAll("[data-remember-card]").length > n, before);
  const card = page.locator("[data-remember-card]").last();
  await assertSoon(() => card.locator(".proposal-text").textContent(), fact);
  // The card draws after its reply, once its proposal has loaded: the page follows it into
  // view above the message box, so the household sees it and nothing scrolls under a click.
  const inView = () => card.evaluate((el) => el.getBoundingClientRect().bottom <= document.querySelector(".composer-area").getBoundingClientRect().top);
  await assertSoon(inView, true, "the card is in view above the message box");
  return { card, id: await card.getAttribute("data-remember-card") };
}

export function memoryCases(deps) {
  test("backend memory: the Remember card keeps, skips with Undo, and follows an approval on Household > Memory", async (env) => {
    await withMemoryApp(env, deps, { engine: true }, async (page, app) => {
      // Approved on Household > Memory: the card in chat turns into its kept notice.
      const first = await rememberInChat(page, "the bins go out on Tuesday");
      await assertSoon(() => first.card.locator(".proposal-where").textContent(), "Will be added to Always in mind");
      await openMemory(page);
      await page.click(`[data-proposal="${first.id}"] button:text-is("Remember It")`);
      await noticeShown(page, "Kept in Always in mind.");
      // Closed, as the household would: it stays 10 s above the message box, over the cards to come.
      await page.locator(".notice", { hasText: "Kept in Always in mind." }).locator('button[aria-label="Dismiss"]').click();
      await until(page, () => [...document.querySelectorAll('[data-kept="house"] li')].some((li) => li.textContent === "the bins go out on Tuesday"));
      await page.click('[data-page-tab="chat"]');
      await until(page, (id) => document.querySelector(`[data-remember-card="${id}"] [role=status]`)?.textContent === "✓ Kept in Always in mind.", first.id);

      // Remember It on the card writes HOUSE.md; Household > Memory lists the line.
      const second = await rememberInChat(page, "Sam is allergic to peanuts");
      await second.card.locator('button:text-is("Remember It")').click();
      await until(page, (id) => document.querySelector(`[data-remember-card="${id}"] [role=status]`)?.textContent === "✓ Kept in Always in mind.", second.id);
      assert(/^- \[2026-\d\d-\d\d\] Sam is allergic to peanuts$/m.test(household(app, "HOUSE.md")), household(app, "HOUSE.md"));
      await openMemory(page);
      await until(page, () => [...document.querySelectorAll('[data-kept="house"] li')].some((li) => li.textContent === "Sam is allergic to peanuts"));

      // Skip It, then Undo puts the proposal back.
      const third = await rememberInChat(page, "the dog eats at six");
      await third.card.locator('button:text-is("Skip It")').click();
      await until(page, (id) => document.querySelector(`[data-remember-card="${id}"] [role=status]`)?.textContent === "Skipped that line. Undo", third.id);
      assertEqual((await invoke(page, "memory_pending")).map((p) => p.id), []);
      await third.card.locator('button:text-is("Undo")').click();
      await third.card.locator('button:text-is("Remember It")').waitFor();
      assertEqual((await invoke(page, "memory_pending")).map((p) => p.text), ["the dog eats at six"]);
    });
  });

  test("backend memory: question cards keep one line or both, with the health help", async (env) => {
    const files = {
      "Tovrin/HOUSE.md": "# House\n\n- [2026-04-01] The bins go out on Tuesday.\n- [2026-04-20] The bins go out on Thursday.\n- [2026-04-02] Grandpa takes 5 mg each morning.\n- [2026-04-21] Grandpa takes 10 mg each morning.\n",
      [join(...DATA, "memory_proposals.json")]: [
        question("q-bins", ["- [2026-04-01] The bins go out on Tuesday.", "- [2026-04-20] The bins go out on Thursday."], false),
        question("q-dose", ["- [2026-04-02] Grandpa takes 5 mg each morning.", "- [2026-04-21] Grandpa takes 10 mg each morning."], true),
      ],
    };
    await withMemoryApp(env, deps, { files }, async (page, app) => {
      await openMemory(page);
      await page.waitForSelector('[data-proposal="q-dose"]');
      await assertSoon(() => page.textContent('[data-proposal="q-dose"] .section-note'), "This is about health, so both lines stay until you answer.");
      await assertSoon(() => page.textContent('[data-proposal="q-bins"] .section-note'), "The line you do not keep moves to your Memory log.");
      await page.click('button[aria-label="Keep: The bins go out on Thursday."]');
      await noticeShown(page, "Kept that line and moved the other to your Memory log.");
      await page.click('[data-proposal="q-dose"] button:text-is("Keep Both")');
      await noticeShown(page, "Kept both lines.");
      await until(page, () => !document.querySelector("[data-question]"));
      const house = household(app, "HOUSE.md");
      assert(!house.includes("on Tuesday.") && house.includes("on Thursday."), house);
      assert(house.includes("5 mg") && house.includes("10 mg"), house);
      assert(household(app, "Memory/LOG.md").includes("The bins go out on Tuesday."), "the other line is in the log");
    });
  });

  test("backend memory: Tidy Up lists a merge, Tidy It Up logs its lines, and the tidy setting saves", async (env) => {
    const files = {
      "Tovrin/Memory/memory.md": "# Memory\n\n- [2026-04-01] The bins go out on Tuesday.\n- [2026-04-02] The bins go out on Tuesday night.\n",
    };
    await withMemoryApp(env, deps, { files, engine: true }, async (page, app) => {
      await openMemory(page);
      await until(page, () => document.querySelector("[data-tidy-status]")?.textContent === "Tovrin has not looked yet.");
      await page.click('button:text-is("Tidy Up")');
      await noticeShown(page, "Found one thing to tidy. It is in the list. Nothing has changed yet.");
      const merge = page.locator(".proposal-row", { hasText: "These 2 lines" });
      await assertSoon(() => merge.locator(".proposal-merge li").allTextContents(), ["“The bins go out on Tuesday.”", "“The bins go out on Tuesday night.”"]);
      assert(/^Tovrin last looked on \w+ \d+ and found one thing to tidy\.$/.test(await page.textContent("[data-tidy-status]")), "status line");
      await merge.locator('button:text-is("Tidy It Up")').click();
      await noticeShown(page, "Kept in Looked up when needed, and moved 2 old lines to your Memory log.");
      const log = household(app, "Memory/LOG.md");
      assert(log.includes("The bins go out on Tuesday.") && log.includes("The bins go out on Tuesday night."), log);

      await page.selectOption(".tidy-choice select", "nightly");
      await noticeShown(page, "Tovrin will look for things to tidy every night.");
      const settings = JSON.parse(readFileSync(join(app.home, ...DATA, "settings.json"), "utf8"));
      assertEqual(settings.dream_every, "nightly");
      await page.selectOption(".tidy-choice select", "off");
      await noticeShown(page, "Tovrin will look only when you press Tidy Up.");
      await assertSoon(() => page.textContent("[data-tidy-status]"), "Tovrin will look only when you press Tidy Up.");
    });
  });

  test("backend memory: editing HOUSE.md in Memory files moves the meter", async (env) => {
    const files = { "Tovrin/HOUSE.md": "# House\n\n- [2026-04-01] Sam is allergic to peanuts.\n", "Tovrin/Memory/LOG.md": "- old\n" };
    await withMemoryApp(env, deps, { files }, async (page) => {
      await page.click('[data-page-tab="workshop"]');
      await page.click('.sidebar [data-section="memory"]');
      await page.waitForSelector('[data-memory-pane="HOUSE.md"] .fill-text');
      const before = await page.textContent(".fill-text");
      const [used, budget] = await invoke(page, "memory_house_usage");
      assertEqual(before, `${used.toLocaleString("en-US")} of ${budget.toLocaleString("en-US")} characters used.`);
      const box = 'textarea[aria-label="Contents of Always in mind"]';
      await until(page, (sel) => document.querySelector(sel)?.value.includes("peanuts"), box);
      await page.fill(box, "# House\n\n- [2026-04-01] Sam is allergic to peanuts.\n- Robin walks the dog every morning before school.\n");
      await page.click('[data-memory-pane="HOUSE.md"] button:text-is("Save")');
      await until(page, (b) => document.querySelector(".fill-text")?.textContent !== b, before);
      const [after] = await invoke(page, "memory_house_usage");
      assert(after > used, `the meter grew: ${used} -> ${after}`);
      // The Memory log is listed last, read only.
      await page.click('[data-memory-file="Memory/LOG.md"]');
      const log = page.locator('[data-memory-pane="Memory/LOG.md"]');
      const readOnly = assertSoon(() => log.locator("textarea").evaluate((el) => el.readOnly), true, "LOG.md cannot be typed in");
      await assertStays(() => log.locator('button:text-is("Save")').count(), 0, readOnly, "LOG.md has no Save");
    });
  });

  test("backend memory: HOUSE.md and memory.md of 10,000 lines open whole in Memory files, and save", async (env) => {
    const lines = (what) => Array.from({ length: 10_000 }, (_, i) => `- [2026-04-01] ${what} number ${i} is kept in the hall cupboard.`).join("\n");
    const house = `# House\n\n${lines("The house fact")}\n`;
    const memory = `# Memory\n\n${lines("The looked-up fact")}\n`;
    const files = { "Tovrin/HOUSE.md": house, "Tovrin/Memory/memory.md": memory };
    assert(house.length > 400_000 && memory.length > 400_000, "both are past the editor's cut");
    await withMemoryApp(env, deps, { files }, async (page, app) => {
      await page.click('[data-page-tab="workshop"]');
      await page.click('.sidebar [data-section="memory"]');
      for (const [rel, label, text] of [["HOUSE.md", "Always in mind", house], ["Memory/memory.md", "Looked up when needed", memory]]) {
        await page.click(`[data-memory-file="${rel}"]`);
        const pane = page.locator(`[data-memory-pane="${rel}"]`);
        const box = pane.locator(`textarea[aria-label="Contents of ${label}"]`);
        await assertSoon(() => box.evaluate((el) => el.value.length), text.length, `${rel} shows whole`);
        assertEqual(await box.evaluate((el) => el.readOnly), false, `${rel} can be typed in`);
        await box.evaluate((el) => {
          el.focus();
          el.setSelectionRange(el.value.length, el.value.length);
        });
        await page.keyboard.type("- One more line.\n");
        await pane.locator('button:text-is("Save")').click();
        await assertSoon(() => household(app, rel), `${text}- One more line.\n`, `${rel} saved whole`);
      }
    });
  });

  test("backend memory: Move in saves the day's second file with -2 and the app's user name", async (env) => {
    const first = "Tovrin/Memory/moved-in-from-another-assistant-2026-05-01.md";
    await withMemoryApp(env, deps, { files: { [first]: "# earlier\n" } }, async (page, app) => {
      await page.clock.setFixedTime(new Date("2026-05-01T23:30:00Z"));
      await toMoveIn(page);
      const said = await moveInOnce(page, "\n- Likes tea\n");
      const rel = "Memory/moved-in-from-another-assistant-2026-05-01-2.md";
      assertEqual(said, `Saved to ${join(app.home, "Tovrin", rel)}. Ask Tovrin about something in it to see it used.`);
      const user = (await invoke(page, "app_info")).user_name || "the user";
      assertEqual(household(app, rel), `# Moved in from Another assistant on 2026-05-01\n\nPasted from Another assistant by ${user}. Edit or delete lines freely.\n\n- Likes tea\n`);
      assertEqual(household(app, first.slice("Tovrin/".length)), "# earlier\n");
    });
  });

  test("backend memory: a scheduled tidy past Sunday 03:00 raises the Household dot and speaks; Household > Memory clears it", async (env) => {
    const files = {
      "Tovrin/Memory/memory.md": "# Memory\n\n- [2026-04-01] The bins go out on Tuesday.\n- [2026-04-02] The bins go out on Tuesday night.\n",
      [join(...DATA, "dream-schedule.json")]: { last_run: SAT_NOON - 3_600_000, last_status: "nothing to merge", fingerprint: "before", queued: 0 },
    };
    await withMemoryApp(env, deps, { files, engine: true, clockMs: SAT_NOON }, async (page, app) => {
      // The page has read that nothing waits once it stores the count it saw.
      const read = until(page, () => window.localStorage.getItem("tovrin-memory-seen") === "0").then(() => drawn(page));
      await assertStays(() => page.locator("[data-memory-dot]").count(), 0, read, "no dot before the tidy");
      await app.ctl("clock", { set_ms: SUN_0301 });
      await page.waitForSelector("[data-memory-dot]", { timeout: 20000 });
      await until(page, () =>
        [...document.querySelectorAll('[aria-live="polite"]')].some((r) => r.textContent === "1 new suggestion for your memory is waiting in Household."),
      );
      await assertSoon(() => page.textContent('[data-page-tab="household"] .sr-only'), "Something new is waiting in Memory.");
      await openMemory(page);
      await until(page, () => !document.querySelector("[data-memory-dot]"));
      await assertSoon(() => page.textContent("[data-memory-count] .sr-only"), "1 waiting for your yes");
      await assertSoon(() => page.evaluate(() => window.localStorage.getItem("tovrin-memory-seen")), "1");
      assert(existsSync(join(app.home, ...DATA, "dream-schedule.json")), "the tidy's state is kept");
    });
  });
}
