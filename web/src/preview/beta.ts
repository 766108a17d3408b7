// Preview branches for the beta report commands. `?mockBeta=` picks the
// household: "fresh" (never answered: the first-run question), "held" (an
// answer from older terms: the terms notice) or "keep" (reports kept here);
// without it `beta_state` answers null, as a build without reports would.

import type { BetaChoice, BetaState, FirstRun, ReportFile, SendRecord } from "../beta/logic";
import { addPreviewBranches, fail, switches } from "./backend";
import { FIELDS, NEVER_HELD, TERMS_NOTICE } from "./betaFields";

const mode = switches.mockBeta;
const dayKey = (offsetDays: number) => new Date(Date.now() + offsetDays * 86_400_000).toISOString().slice(0, 10);
const today = dayKey(0);
const FOLDER = "/Users/you/Tovrin/Beta/reports";
const ENDPOINT = "https://reports.tovrin.app/beta";

const held = (): SendRecord => ({
  status: "held",
  attempts: 0,
  last_attempt_ms: null,
  http_status: null,
  endpoint: null,
  error: null,
  bytes: 0,
});

function report(date: string, delivery: SendRecord = held()): ReportFile {
  const json = JSON.stringify({ date, install_id: "3f9c2a7e-5b1d-4c8e-9a06-7d2e1f4b8c55", app_version: "0.1.0", chats: 3 }, null, 2) + "\n";
  return { date, bytes: json.length, json, delivery };
}

function firstRun(choice: BetaChoice | null, terms = 4): FirstRun {
  return {
    accepted: dayKey(-3),
    app_version: "0.1.0",
    delivery: choice === "send" ? "automatic" : "manual",
    terms,
    choice,
    send_since: choice === "send" ? dayKey(-3) : null,
  };
}

const state = {
  first: mode === "fresh" ? null : mode === "held" ? firstRun(null, 3) : mode === "keep" ? firstRun("keep") : firstRun("send"),
  reports:
    mode === "fresh"
      ? []
      : [
          report(dayKey(-2), {
            status: "failed",
            attempts: 1,
            last_attempt_ms: Date.now() - 30 * 3_600_000,
            http_status: 503,
            endpoint: ENDPOINT,
            error: "The report server answered 503",
            bytes: 180,
          }),
          report(dayKey(-1)),
          report(today),
        ],
};

function betaState(): BetaState {
  const first = state.first;
  return {
    install_id: first ? "3f9c2a7e-5b1d-4c8e-9a06-7d2e1f4b8c55" : null,
    folder: FOLDER,
    sunset: "2027-03-31",
    past_sunset: today > "2027-03-31",
    today,
    endpoint: ENDPOINT,
    fields: FIELDS,
    never_held: NEVER_HELD,
    first_run: first ? structuredClone(first) : null,
    can_save: true,
    notice: first && first.terms < 4 ? { version: 4, ...structuredClone(TERMS_NOTICE) } : null,
    reports: structuredClone([...state.reports].sort((a, b) => (a.date < b.date ? 1 : -1))),
  };
}

addPreviewBranches({
  beta_state: () => (mode === undefined ? null : betaState()),
  beta_answer: (args) => {
    const choice = args.choice;
    if (choice !== "send" && choice !== "keep" && choice !== "off") fail(`the answer must be "send", "keep" or "off", not ${JSON.stringify(String(choice))}`);
    const before = state.first;
    const next = firstRun(choice);
    if (choice === "send" && before?.choice === "send" && before.send_since) next.send_since = before.send_since;
    else if (choice === "send") next.send_since = state.reports.some((r) => r.date === today) ? dayKey(1) : today;
    state.first = next;
    if (choice !== "off" && !state.reports.some((r) => r.date === today)) state.reports.push(report(today));
    return { ...structuredClone(next), not_saved: null };
  },
  beta_write_report: () => {
    if (!state.first || state.first.choice === "off") fail("Reports are off. Choose Send or Keep on the Network page first.");
    state.reports = state.reports.filter((r) => r.date !== today);
    state.reports.push(report(today));
    return null;
  },
  beta_send_report: (args) => {
    const found = state.reports.find((r) => r.date === args.date);
    if (!found) fail(`There is no report for ${String(args.date)}.`);
    found.delivery = {
      ...found.delivery,
      status: "sent",
      attempts: found.delivery.attempts + 1,
      last_attempt_ms: Date.now(),
      http_status: 200,
      endpoint: ENDPOINT,
      error: null,
      bytes: found.bytes,
    };
    return structuredClone(found.delivery);
  },
  beta_note_feature: () => null,
});
