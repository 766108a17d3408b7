// The built application on the loopback host for end-to-end cases and
// benchmarks: started with a fresh HOME and its own keys, and the page opened
// in headless Chromium past first-run setup.

import { spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import { existsSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { testFolder } from "./folders.mjs";
import { openPage } from "./harness.mjs";

/**
 * The beta question answered in `home` (No Thanks unless told), so the cases
 * that are not about it start past its screen; an answer already there stays.
 */
export function answerBeta(home, choice = "off") {
  const data = join(home, "Library", "Application Support", "Tovrin");
  mkdirSync(data, { recursive: true });
  const file = join(data, "beta-first-run.json");
  if (existsSync(file)) return;
  const answer = {
    accepted: "2026-01-01",
    app_version: "0.1.0",
    delivery: choice === "send" ? "automatic" : "manual",
    terms: 4,
    choice,
    send_since: choice === "send" ? "2026-01-01" : null,
  };
  writeFileSync(file, JSON.stringify(answer, null, 2) + "\n");
}

/**
 * Starts the application `exe` with a fresh HOME; answers its address and keys.
 * Options: `exe` (another copy of the application), `env` (more variables),
 * `beta` (false: the beta question left unanswered; otherwise the answer
 * stored before start when `prepare` stored none, "off" by default).
 */
export function startApp(exe, prepare = () => {}, options = {}) {
  const home = testFolder("home-");
  prepare(home);
  if (options.beta !== false) answerBeta(home, options.beta ?? "off");
  const key = randomBytes(16).toString("hex");
  const control = randomBytes(16).toString("hex");
  const child = spawn(options.exe ?? exe, [], {
    env: {
      ...process.env,
      ...(options.env ?? {}),
      HOME: home,
      TOVRIN_SHELL: "http",
      TOVRIN_HTTP_PORT: "0",
      TOVRIN_SHELL_KEY: key,
      TOVRIN_CONTROL_KEY: control,
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let errors = "";
  child.stderr.on("data", (d) => (errors += d));
  return new Promise((ok, fail) => {
    let out = "";
    child.stdout.on("data", (d) => {
      out += d;
      const m = out.match(/http:\/\/127\.0\.0\.1:(\d+)\//);
      if (m) ok({ home, key, control, child, base: `http://127.0.0.1:${m[1]}` });
    });
    child.on("exit", (code) => fail(new Error(`the application ended (${code}): ${errors}`)));
  }).then((app) => ({
    ...app,
    ctl: (action, body = {}) =>
      fetch(`${app.base}/__shell/control/${action}`, {
        method: "POST",
        headers: { Authorization: `Bearer ${app.control}`, "Content-Type": "application/json" },
        body: JSON.stringify(body),
      }).then((r) => r.json()),
    stop: async () => {
      await fetch(`${app.base}/__shell/control/quit`, {
        method: "POST",
        headers: { Authorization: `Bearer ${app.control}` },
        body: "{}",
      }).catch(() => undefined);
      await new Promise((done) => (child.exitCode !== null ? done() : child.on("exit", done)));
      rmSync(home, { recursive: true, force: true });
    },
  }));
}

export async function ready(env, app, options = {}) {
  const page = await openPage(env.browser, `${app.base}/#key=${app.key}`, options);
  await page.waitForSelector("[data-main]");
  await page.waitForFunction(() => !document.querySelector("[data-splash]"), null, { timeout: 30000 });
  // A fresh household has no setup profile, so setup covers the window: skip it. The
  // household's files come with their commands; until then the skip's write fails
  // quietly and setup still goes for this page's life.
  await page.click('[data-setup="welcome"] button:text-is("Skip setup")', { timeout: 30000 });
  await page.waitForFunction(() => !document.querySelector("[data-setup]"));
  return page;
}
