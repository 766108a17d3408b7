// Workshop > Routines and the sidebar's Routines row in the browser preview:
// the same steps as against the real backend, on the preview's demo files.

import { openPage, test } from "./harness.mjs";
import { T0, clockOptions, editingFlow, openingClears, rowShows, runNowFlow } from "./routines.mjs";

const ROUTINES = "Routines/routines.json";
const backend = (page, cmd, args = {}) => page.evaluate(([c, a]) => window.__tovrinPreview.call(c, a), [cmd, args]);

const daily = (id, name, prompt, extra = {}) => ({
  id,
  name,
  enabled: true,
  cadence: "daily",
  time: "08:00",
  weekday: 1,
  agentId: null,
  prompt,
  lastRun: T0 - 3_600_000,
  lastStatus: "",
  ...extra,
});

/** The preview on its clock with setup skipped and `routines` in the demo file, as a backend change would bring them. */
async function open(env, routines) {
  const page = await openPage(env.browser, env.url + "/", clockOptions());
  await page.waitForSelector("[data-main]");
  await page.waitForFunction(() => !document.querySelector("[data-splash]"), null, { timeout: 30000 });
  await page.click('[data-setup="welcome"] button:text-is("Skip setup")');
  await page.waitForFunction(() => !document.querySelector("[data-setup]"));
  await backend(page, "tovrin_write_text", { rel: ROUTINES, text: JSON.stringify({ routines }, null, 2) });
  await page.evaluate((list) => window.__tovrinPreview.emit("routines-changed", list), routines);
  return page;
}

const saved = (page) => async () => JSON.parse((await backend(page, "tovrin_read_text", { rel: ROUTINES }))[0]).routines;

test("preview routines: a new routine counts as run at its creation; edit, rename and delete", async (env) => {
  const first = daily("r-bins", "Bins reminder", "Which bins go out this week?", { lastStatus: "ok" });
  const page = await open(env, [first]);
  await editingFlow(page, saved(page), first);
  await page.closeAll();
});

test("preview routines: Run Now turns the card's status, and Past Runs lists the run", async (env) => {
  const page = await open(env, [daily("r-bins", "Bins reminder", "Which bins go out this week?")]);
  // The preview keeps four older demo runs under every routine.
  await runNowFlow(page, "r-bins", { olderRuns: 4 });
  await page.closeAll();
});

test("preview routines: the Routines row shows a finished run as a dot and a failed one as its line", async (env) => {
  const page = await open(env, [daily("r-a", "Bins reminder", "Which bins go out this week?"), daily("r-b", "Flaky one", "fail once, please")]);
  await rowShows(page, "Routines", false);
  await backend(page, "routine_run_now", { id: "r-a" });
  await rowShows(page, "RoutinesA routine finished since you last looked", true);
  await backend(page, "routine_run_now", { id: "r-b" });
  await rowShows(page, "RoutinesFlaky one could not run", false);
  await openingClears(page);
  await page.closeAll();
});
