// The calendar fine print under the chat against the real backend: the
// application with the test engine and the real calendar reader beside it,
// over a copy of the fixture store, running the catalog's 1B model (the one
// with a tools note).

import { copyFileSync, cpSync, mkdirSync, openSync, closeSync, ftruncateSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { turnOnChosenModel } from "./chat-backend.mjs";
import { engineFolder, MODELS } from "./engine-backend.mjs";
import { assertEqual, assertSoon, test } from "./harness.mjs";

const NOTE = "Llama 3.2 Tiny can misread your calendar. Qwen 3 Small is better with tools.";
const FIXTURE = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "tests", "fixtures", "calendar", "household");
const line = (page) => page.$$eval("[data-calendar-line]", (els) => els.map((e) => e.textContent));
const invoke = (page, cmd, args = {}) => page.evaluate(([c, a]) => window.__TOVRIN_INTERNALS__.invoke(c, a), [cmd, args]);

/** An empty file of the catalog's size for the 1B model, so the catalog knows it. */
function sparseModel(path) {
  const fd = openSync(path, "w");
  ftruncateSync(fd, 807_694_464);
  closeSync(fd);
}

export function calendarBackendCases({ exe, startApp, ready }) {
  test("backend calendar: the fine print shows for the 1B model only while a calendar is ticked", async (env) => {
    const folder = engineFolder(exe);
    copyFileSync(join(dirname(exe), "tovrin-calendar"), join(folder.root, "bin", "tovrin-calendar"));
    const store = join(folder.root, "data", "tovrin-calendar");
    cpSync(FIXTURE, store, { recursive: true });
    writeFileSync(join(store, "access"), "fullAccess\n");
    const app = await startApp(
      (home) => {
        mkdirSync(join(home, ...MODELS), { recursive: true });
        sparseModel(join(home, ...MODELS, "Llama-3.2-1B-Instruct-Q4_K_M.gguf"));
        const data = join(home, "Library", "Application Support", "Tovrin");
        writeFileSync(join(data, "calendars.json"), JSON.stringify([{ id: "family-1", name: "", enabled: true }]));
      },
      { exe: folder.app, env: { TOVRIN_FAKE_RECORD: folder.record, TOVRIN_FAKE_LOAD_MS: "100", XDG_DATA_HOME: join(folder.root, "data") } },
    );
    try {
      const page = await ready(env, app);
      let asked = 0;
      page.on("request", (req) => {
        if (new URL(req.url()).pathname === "/__shell/invoke/calendar_state") asked += 1;
      });
      await page.click('[data-page-tab="workshop"]');
      await page.click('[data-page-tab="chat"]');
      assertEqual(await line(page), [], "no running model, no fine print");
      assertEqual(asked, 0, "the calendar is not asked without a running model");
      await turnOnChosenModel(page);
      await assertSoon(() => line(page), [NOTE], "the 1B model runs and Family is ticked", 15000);
      assertEqual(asked > 0, true, "asked once the model runs");
      const out = join(dirname(fileURLToPath(import.meta.url)), "out");
      mkdirSync(out, { recursive: true });
      await page.screenshot({ path: join(out, "calendar-line-backend.png") });

      await invoke(page, "calendar_save", { choices: [{ id: "family-1", name: "", enabled: false }] });
      await page.click('[data-page-tab="workshop"]');
      await page.click('[data-page-tab="chat"]');
      await assertSoon(() => line(page), [], "nothing ticked");
      assertEqual(page.problems.filter((p) => p.startsWith("page error")), [], "page errors");
      await page.closeAll();
    } finally {
      await app.stop();
      folder.remove();
    }
  });
}
