// End-to-end cases of the beta screens against the real backend: the
// first-run question until it is answered, and the Network page's reports
// panel writing today's report and trying a failed one again against a
// report recorder on loopback. The application runs on a manual clock.

import { createServer } from "node:http";
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { openPage, assert, assertEqual, assertSoon, test } from "./harness.mjs";

const DATA = ["Library", "Application Support", "Tovrin"];
const REPORTS = ["Tovrin", "Beta", "reports"];
// 2026-12-16 10:00:00 UTC.
const CLOCK_MS = 1_797_415_200_000;

/** A server on 127.0.0.1 that records each request and answers `status`. */
function startRecorder(status = 200) {
  const requests = [];
  const server = createServer((req, res) => {
    let body = "";
    req.on("data", (d) => (body += d));
    req.on("end", () => {
      requests.push({ method: req.method, url: req.url, headers: req.headers, body });
      res.writeHead(status, { "Content-Type": "application/json" });
      res.end("{}");
    });
  });
  return new Promise((ok) =>
    server.listen(0, "127.0.0.1", () =>
      ok({ requests, endpoint: `http://127.0.0.1:${server.address().port}/`, stop: () => server.close() }),
    ),
  );
}

const REPORT = (id) =>
  JSON.stringify(
    {
      install_id: id,
      app_version: "0.1.0",
      macos_version: "12",
      chip_family: "Intel",
      ram_tier_gb: 16,
      days_active: 1,
      chats: 0,
      agent_chats: 0,
      tool_calls_approved: 0,
      tool_calls_denied: 0,
      features_opened: ["chat"],
      model_family: null,
      error_classes: [],
      engine_start_ms: null,
    },
    null,
    2,
  ) + "\n";

export function betaBackendCases({ startApp, ready }) {
  test("beta: the first-run question until it is answered, then the answer stored and today's report written", async (env) => {
    const app = await startApp(() => {}, { beta: false, env: { TOVRIN_TEST_CLOCK_MS: String(CLOCK_MS) } });
    try {
      const page = await openPage(env.browser, `${app.base}/#key=${app.key}`);
      await page.waitForSelector('[data-beta-question="first-run"]', { timeout: 30000 });
      // A refused answer keeps the question with its error and usable buttons.
      const refused = await page.evaluate(() =>
        window.__TOVRIN_INTERNALS__.invoke("beta_answer", { choice: "Send" }).then(
          () => "stored",
          (e) => String(e?.message ?? e),
        ),
      );
      assert(refused.includes('not "Send"'), refused);
      assert(!existsSync(join(app.home, ...DATA, "beta-first-run.json")), "nothing stored");
      await page.click('[data-beta-question] [data-answer="keep"]');
      await page.waitForFunction(() => !document.querySelector("[data-beta-question]"), null, { timeout: 15000 });
      const stored = JSON.parse(readFileSync(join(app.home, ...DATA, "beta-first-run.json"), "utf8"));
      assertEqual([stored.choice, stored.terms, stored.accepted, stored.send_since], ["keep", 4, "2026-12-16", null]);
      assert(existsSync(join(app.home, ...REPORTS, "2026-12-16.json")), "today's report written");
      // Setup comes next, as on any first start.
      await page.click('[data-setup="welcome"] button:text-is("Skip setup")', { timeout: 30000 });
      await page.closeAll();
    } finally {
      await app.stop();
    }
  });

  test("beta: older terms show the notice while reporting is live and nothing after the sunset; a first run after it says reporting stopped; Quit stores nothing", async (env) => {
    const older = (home) => {
      mkdirSync(join(home, ...DATA), { recursive: true });
      writeFileSync(
        join(home, ...DATA, "beta-first-run.json"),
        JSON.stringify({ accepted: "2026-01-05", app_version: "0.0.9", delivery: "manual", terms: 3, choice: null, send_since: null }),
      );
    };
    const recorder = await startRecorder(200);
    // 2027-04-01 10:00 UTC.
    const after = String(CLOCK_MS + 106 * 86_400_000);
    const cases = [
      { prepare: older, clock: String(CLOCK_MS), overlay: '[data-beta-question="terms"]' },
      { prepare: older, clock: after, overlay: null },
      { prepare: () => {}, clock: after, overlay: '[data-beta-question="first-run"]', summary: "This build stopped reporting after March 31, 2027" },
    ];
    try {
      for (const c of cases) {
        const app = await startApp(c.prepare, {
          beta: false,
          env: { TOVRIN_TEST_CLOCK_MS: c.clock, TOVRIN_TEST_REPORT_ENDPOINT: recorder.endpoint },
        });
        try {
          const page = await openPage(env.browser, `${app.base}/#key=${app.key}`);
          await page.waitForSelector(c.overlay ?? '[data-setup="welcome"]', { timeout: 30000 });
          assert(!(await page.$("[data-beta-question]")) === !c.overlay, `${c.clock}: the beta overlay`);
          if (c.summary) {
            const text = await page.textContent("[data-beta-summary]");
            assert(text.startsWith(c.summary), text);
            // Quit ends the application and stores no answer.
            await page.click('[data-beta-question] .beta-footer button:text-is("Quit")');
            await new Promise((done) => (app.child.exitCode !== null ? done() : app.child.on("exit", done)));
            assert(!existsSync(join(app.home, ...DATA, "beta-first-run.json")), "Quit stored nothing");
          }
          await page.closeAll();
        } finally {
          await app.stop();
        }
      }
    } finally {
      recorder.stop();
    }
  });

  test("beta: Setup and the chat hero say reports are on only under Send with an endpoint", async (env) => {
    const recorder = await startRecorder(200);
    const cases = [
      { beta: "send", endpoint: recorder.endpoint, sending: true },
      { beta: "send", endpoint: null, sending: false },
      { beta: "keep", endpoint: recorder.endpoint, sending: false },
    ];
    try {
      for (const c of cases) {
        const envs = { TOVRIN_TEST_CLOCK_MS: String(CLOCK_MS) };
        if (c.endpoint) envs.TOVRIN_TEST_REPORT_ENDPOINT = c.endpoint;
        const app = await startApp(() => {}, { beta: c.beta, env: envs });
        const label = `${c.beta} ${c.endpoint ? "with" : "without"} an endpoint`;
        try {
          const page = await openPage(env.browser, `${app.base}/#key=${app.key}`);
          await page.waitForSelector('[data-setup="welcome"]', { timeout: 30000 });
          await assertSoon(() => page.$('[data-setup="welcome"] [data-beta-sending]').then(Boolean), c.sending, `Setup, ${label}`);
          await page.click('[data-setup="welcome"] button:text-is("Skip setup")');
          await page.waitForFunction(() => !document.querySelector("[data-setup]"));
          await assertSoon(() => page.$("[data-main] [data-beta-sending]").then(Boolean), c.sending, `the chat hero, ${label}`);
          await page.closeAll();
        } finally {
          await app.stop();
        }
      }
    } finally {
      recorder.stop();
    }
  });

  test("beta: the reports panel writes today's report and tries a failed one again", async (env) => {
    const recorder = await startRecorder(200);
    const id = "0f1e2d3c-4b5a-4978-8a6b-5c4d3e2f1a0b";
    const app = await startApp(
      (home) => {
        mkdirSync(join(home, ...DATA), { recursive: true });
        mkdirSync(join(home, ...REPORTS), { recursive: true });
        writeFileSync(join(home, ...DATA, "beta-install-id"), `${id}\n`);
        writeFileSync(
          join(home, ...DATA, "beta-first-run.json"),
          JSON.stringify({ accepted: "2026-12-01", app_version: "0.1.0", delivery: "automatic", terms: 4, choice: "send", send_since: "2026-12-01" }),
        );
        writeFileSync(join(home, ...REPORTS, "2026-12-15.json"), REPORT(id));
        // Two attempts already: the start-up pass leaves it to the page.
        writeFileSync(
          join(home, ...DATA, "beta-deliveries.json"),
          JSON.stringify({
            "2026-12-15": { status: "failed", attempts: 2, last_attempt_ms: CLOCK_MS - 3_600_000, http_status: 503, endpoint: recorder.endpoint, error: "The report server could not take it. Details: code 503.", bytes: 10 },
          }),
        );
      },
      { env: { TOVRIN_TEST_CLOCK_MS: String(CLOCK_MS), TOVRIN_TEST_REPORT_ENDPOINT: recorder.endpoint } },
    );
    try {
      const page = await ready(env, app);
      await page.click('[data-page-tab="workshop"]');
      await page.click('.sidebar [data-section="network"]');
      const row = '[data-beta-report="2026-12-15"]';
      await page.waitForSelector(`${row}[data-status="failed"]`, { timeout: 15000 });
      const state = await page.evaluate(() => window.__TOVRIN_INTERNALS__.invoke("beta_state", {}));
      assertEqual(state.endpoint, recorder.endpoint);
      await page.click(`${row} button:text-is("Try Again Now")`);
      await page.waitForSelector(`${row}[data-status="sent"]`, { timeout: 15000 });
      assertEqual(recorder.requests.length, 1, "one POST");
      assertEqual(recorder.requests[0].headers["x-tovrin-report-date"], "2026-12-15");
      assertEqual(recorder.requests[0].body, REPORT(id), "the stored bytes");
      assert(!(await page.isVisible(`${row} button:text-is("Try Again Now")`)), "no retry for a sent report");

      // Today's report, written from the panel, waits for its day to end.
      await page.click('[data-beta-panel] button:text-is("Write Today\'s Report")');
      await page.waitForSelector('[data-beta-report="2026-12-16"][data-status="today"]', { timeout: 15000 });
      assertEqual(recorder.requests.length, 1, "today's report not sent");
      await page.closeAll();
    } finally {
      await app.stop();
      recorder.stop();
    }
  });

  test("beta: the panel opens a report and changes the answer in its pop-over", async (env) => {
    const id = "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d";
    const app = await startApp(
      (home) => {
        mkdirSync(join(home, ...DATA), { recursive: true });
        mkdirSync(join(home, ...REPORTS), { recursive: true });
        writeFileSync(join(home, ...DATA, "beta-install-id"), `${id}\n`);
        writeFileSync(join(home, ...REPORTS, "2026-12-15.json"), REPORT(id));
      },
      { beta: "keep", env: { TOVRIN_TEST_CLOCK_MS: String(CLOCK_MS) } },
    );
    try {
      const page = await ready(env, app);
      await page.click('[data-page-tab="workshop"]');
      await page.click('.sidebar [data-section="network"]');
      const row = '[data-beta-report="2026-12-15"]';
      // The row's status without its mark.
      const status = () => page.textContent(`${row} .beta-status`).then((t) => t.replace(/^[^A-Za-z]+/, ""));
      await page.waitForSelector(`${row}[data-status="kept"]`, { timeout: 15000 });
      assertEqual(await status(), "Kept on this computer");

      // Read shows the stored text unchanged, with its size and what happens to it.
      await page.click(`${row} button[aria-label="Read the Dec 15 report"]`);
      await page.waitForSelector(`${row} [data-beta-open]`);
      assertEqual(await page.textContent(`${row} [data-beta-open] pre`), REPORT(id), "the report's text");
      assertEqual(
        await page.textContent(`${row} [data-beta-open] p`),
        `${Buffer.byteLength(REPORT(id))} bytes. Kept on this computer. It is never sent.`,
      );
      assert(await page.isVisible(`${row} button[aria-label="Hide the Dec 15 report"]`), "Hide offered");

      // The pop-over opens on the current answer; Escape closes it and gives "Change" the focus.
      const change = '[data-beta-answer] button[aria-label="Change your answer"]';
      await page.click(change);
      await page.waitForSelector("[data-beta-popover]");
      await page.waitForFunction(() => document.activeElement?.dataset.answer === "keep");
      assertEqual(await page.textContent('[data-beta-popover] [data-answer="keep"]'), "✓ Keep Reports on This Computer");
      await page.keyboard.press("Escape");
      await page.waitForFunction(() => !document.querySelector("[data-beta-popover]"));
      assertEqual(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Change your answer");

      // Choosing No Thanks stores it, and the panel follows.
      await page.click(change);
      await page.click('[data-beta-popover] [data-answer="off"]');
      await page.waitForSelector('[data-beta-answer="off"]', { timeout: 15000 });
      assert(!(await page.$("[data-beta-popover]")), "the pop-over closed");
      assertEqual(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Change your answer");
      await assertSoon(() => JSON.parse(readFileSync(join(app.home, ...DATA, "beta-first-run.json"), "utf8")).choice, "off");
      await assertSoon(status, "Stays on this computer");
      const reports = readdirSync(join(app.home, ...REPORTS)).length;
      await assertSoon(
        () => page.textContent("[data-beta-off-note]"),
        reports === 1
          ? "The report already on this computer stays in your Tovrin folder. You can delete it."
          : `The ${reports} reports already on this computer stay in your Tovrin folder. You can delete them.`,
      );
      await page.closeAll();
    } finally {
      await app.stop();
    }
  });

  test("beta: Analytics and Settings say reports are on only under Send with an endpoint", async (env) => {
    const recorder = await startRecorder(200);
    const cases = [
      { beta: "send", endpoint: recorder.endpoint, sending: true },
      { beta: "send", endpoint: null, sending: false },
      { beta: "keep", endpoint: recorder.endpoint, sending: false },
    ];
    const toSection = async (page, section, title) => {
      await page.click('[data-page-tab="workshop"]');
      await page.click(`.sidebar [data-section="${section}"]`);
      await page.waitForFunction((t) => document.querySelector("[data-main] h1")?.textContent === t, title);
    };
    try {
      for (const c of cases) {
        const envs = { TOVRIN_TEST_CLOCK_MS: String(CLOCK_MS) };
        if (c.endpoint) envs.TOVRIN_TEST_REPORT_ENDPOINT = c.endpoint;
        const app = await startApp(() => {}, { beta: c.beta, env: envs });
        const label = `${c.beta} ${c.endpoint ? "with" : "without"} an endpoint`;
        try {
          const page = await ready(env, app);
          await toSection(page, "analytics", "Analytics");
          // The counting line shows first; the sentence joins it once beta_state answers.
          await page.waitForSelector(".analytics-intro");
          const sentence = "This beta build sends Tovrin a small daily report.";
          await assertSoon(async () => (await page.textContent(".analytics-intro")).includes(sentence), c.sending, `Analytics, ${label}`);
          await toSection(page, "general", "Settings");
          await page.waitForSelector("[data-about]");
          await assertSoon(async () => (await page.textContent("[data-about]")).includes(sentence), c.sending, `Settings, ${label}`);
          await page.closeAll();
        } finally {
          await app.stop();
        }
      }
    } finally {
      recorder.stop();
    }
  });
}
