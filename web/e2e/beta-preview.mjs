// The beta question, the terms notice, the legal sheet, the reports panel,
// the Network screen and the update card in the browser preview, for each
// of its beta households (?mockBeta=fresh, held, keep).

import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { assert, assertEqual, assertSoon, openPage, test } from "./harness.mjs";

function shots() {
  const dir = process.env.TOVRIN_SHOTS || join(process.env.XDG_CACHE_HOME || join(process.env.HOME, ".cache"), "tovrin-shots");
  mkdirSync(dir, { recursive: true });
  return dir;
}

async function start(env, query) {
  const page = await openPage(env.browser, `${env.url}/?${query}`);
  await page.waitForSelector("[data-main]");
  await page.waitForFunction(() => !document.querySelector("[data-splash]"), null, { timeout: 30000 });
  return page;
}

async function toNetwork(page) {
  await page.click('[data-setup="welcome"] button:text-is("Skip setup")');
  await page.waitForFunction(() => !document.querySelector("[data-setup]"));
  await page.click('[data-page-tab="workshop"]');
  await page.click('.sidebar [data-section="network"]');
  await page.waitForSelector("[data-beta-panel]");
}

test("preview, a fresh household: the question before setup, its disclosure, the legal sheet, then setup", async (env) => {
  const page = await start(env, "mockBeta=fresh");
  await page.waitForSelector('[data-beta-question="first-run"]');
  assertEqual(await page.$("[data-setup]"), null, "setup waits for the question");
  assertEqual(await page.evaluate(() => document.activeElement?.textContent), "Help improve Tovrin?");
  assert((await page.textContent("[data-beta-summary]")).startsWith("A small daily report helps us"), "the endpoint summary");
  await page.click('button:text-is("See the full list, and where reports go")');
  assertEqual((await page.$$("[data-beta-fields] li")).length, 14, "fourteen fields");
  await page.screenshot({ path: join(shots(), "beta-question.png"), fullPage: true });
  await page.click('button:text-is("Read the full terms")');
  await page.waitForSelector('[data-legal="terms"] h3');
  assertEqual(await page.$$eval('[data-legal="terms"] h1, [data-legal="terms"] h2', (h) => h.length), 0, "headings moved down");
  assert((await page.textContent('[data-legal="terms"]')).includes("Version 4. Effective October 22, 2026."), "the version line");
  await page.screenshot({ path: join(shots(), "legal-sheet.png") });
  await page.click('[data-legal="terms"] ~ .dialog-buttons button:text-is("Done")');
  await page.click('[data-beta-question] button:text-is("Keep Reports on This Computer")');
  await page.waitForSelector('[data-setup="welcome"]');
  assertEqual(await page.$("[data-beta-question]"), null, "the question is gone");
  await page.closeAll();
});

test("preview, older terms: the terms notice, gone after an answer", async (env) => {
  const page = await start(env, "mockBeta=held");
  await page.waitForSelector('[data-beta-question="terms"]');
  assertEqual(await page.textContent("#beta-q-title"), "The daily report is now your choice.");
  assertEqual(await page.textContent('[data-beta-question="terms"] code'), "/Users/you/Tovrin/Beta/reports");
  await page.click('[data-beta-question] button:text-is("Send a Daily Report")');
  await page.waitForSelector('[data-setup="welcome"]');
  await page.closeAll();
});

test("preview, reports kept: the panel reads a report and changes the answer; reports from before Send are never retried", async (env) => {
  const page = await start(env, "mockBeta=keep&mockUpdate=ready");
  await toNetwork(page);
  assertEqual(await page.$("[data-beta-question]"), null, "no question once answered");
  assertEqual(await page.getAttribute("[data-beta-answer]", "data-beta-answer"), "keep");
  const statuses = await page.$$eval("[data-beta-report] .beta-status", (els) => els.map((e) => e.textContent));
  assert(statuses.some((s) => s.endsWith("Did not send")) && statuses.filter((s) => s.endsWith("Kept on this computer")).length === 2, JSON.stringify(statuses));
  assertEqual(await page.$$eval('[data-beta-report] button:text-is("Try Again Now")', (b) => b.length), 0, "no retry under Keep");
  await page.click("[data-beta-report] button:text-is('Read')");
  await page.waitForSelector("[data-beta-open] pre");
  assertEqual(await page.$$eval("[data-update-card]", (c) => c.map((e) => e.getAttribute("data-update-card"))), ["ready"]);
  await page.screenshot({ path: join(shots(), "beta-panel-preview.png"), fullPage: true });
  await page.click('button[aria-label="Change your answer"]');
  await page.click('[data-beta-popover] button:text-is("Send a Daily Report")');
  await assertSoon(() => page.getAttribute("[data-beta-answer]", "data-beta-answer"), "send");
  // Every report here was written before the answer Send: none is offered for sending.
  assertEqual(await page.$$eval('[data-beta-report] button:text-is("Try Again Now")', (b) => b.length), 0, "no retry after Keep");
  await page.click('[data-status="failed"] button:text-is("Read")');
  assert((await page.textContent("[data-beta-open] p")).endsWith("Tovrin will not try again on its own."), "the failed row's detail");
  await page.closeAll();
});
