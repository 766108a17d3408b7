import { betaSending, overlayChoice, type BetaState, type FirstRun, type ReportFile, type SendRecord } from "./logic";
import { canRetry, folderCrumbs, longDate, rowDetail, rowStatus, shortDate } from "./reports";

const answer = (choice: FirstRun["choice"], send_since: string | null = null): FirstRun => ({
  accepted: "2026-12-01",
  app_version: "0.1.8",
  delivery: choice === "send" ? "automatic" : "manual",
  terms: 4,
  choice,
  send_since,
});
const NOTICE = { version: 4, title: "New terms", paragraphs: [] };
const state = (patch: Partial<BetaState> = {}): BetaState => ({
  install_id: null,
  folder: "/home/a/Tovrin/Beta/reports",
  sunset: "2027-03-31",
  past_sunset: false,
  today: "2026-12-16",
  endpoint: "https://reports.example/beta",
  fields: [],
  never_held: [],
  first_run: answer("send", "2026-12-10"),
  can_save: true,
  notice: null,
  reports: [],
  ...patch,
});
const record = (patch: Partial<SendRecord> = {}): SendRecord => ({
  status: "held",
  attempts: 0,
  last_attempt_ms: null,
  http_status: null,
  endpoint: null,
  error: null,
  bytes: 0,
  ...patch,
});
const report = (date: string, delivery: Partial<SendRecord> = {}): ReportFile => ({ date, bytes: 10, json: "{}", delivery: record(delivery) });

describe("reports are being sent", () => {
  const sending = { endpoint: "https://reports.example/beta", past_sunset: false, first_run: { choice: "send" }, notice: null };
  it.each([
    [sending, true],
    [{ ...sending, endpoint: null }, false],
    [{ ...sending, endpoint: "" }, false],
    [{ ...sending, past_sunset: true }, false],
    [{ ...sending, first_run: { choice: "keep" } }, false],
    [{ ...sending, first_run: null }, false],
    [{ ...sending, notice: { version: 4 } }, false],
    [null, false],
    [undefined, false],
  ])("%j: %s", (s, shown) => {
    expect(betaSending(s)).toBe(shown);
  });
});

describe("the overlay at start", () => {
  it.each([
    ["before beta_state answers", undefined, false, true, "waiting"],
    ["no state (the call failed)", null, false, true, "onboarding"],
    ["never answered", state({ first_run: null }), false, true, "beta"],
    ["never answered, just answered here", state({ first_run: null }), true, true, "onboarding"],
    ["older terms, reporting live", state({ notice: NOTICE }), false, false, "terms"],
    ["older terms after the sunset", state({ notice: NOTICE, past_sunset: true }), false, false, "none"],
    ["older terms without an endpoint", state({ notice: NOTICE, endpoint: "" }), false, false, "none"],
    ["answered", state(), false, false, "none"],
  ])("%s", (_name, s, answered, onboarding, overlay) => {
    expect(overlayChoice(s, answered, onboarding)).toBe(overlay);
  });
});

describe("dates of day keys", () => {
  it.each([
    ["2027-03-31", "March 31, 2027", "Mar 31"],
    ["2026-01-01", "January 1, 2026", "Jan 1"],
    ["2026-02-30", "2026-02-30", "2026-02-30"],
    ["today", "today", "today"],
  ])("%s", (key, long, short) => {
    expect(longDate(key)).toBe(long);
    expect(shortDate(key)).toBe(short);
  });
});

describe("today's report in two time zones", () => {
  const saved = process.env.TZ;
  afterEach(() => {
    process.env.TZ = saved;
  });
  it.each([
    ["UTC", "12:00 AM"],
    ["America/New_York", "7:00 PM"],
    ["Asia/Kolkata", "5:30 AM"],
  ])("%s: sends after %s", (tz, clock) => {
    process.env.TZ = tz;
    const s = state();
    expect(rowStatus(s, report("2026-12-16"))).toEqual({ text: `In progress, sends after ${clock}`, kind: "today" });
    expect(rowDetail(s, report("2026-12-16"))).toContain(`which is ${clock} on this computer.`);
  });
});

describe("report rows", () => {
  const failed = (attempts: number, error: string | null = "The server answered 503") =>
    report("2026-12-12", { status: "failed", attempts, error, last_attempt_ms: 1_765_000_000_000 });
  it.each([
    ["a sent report", state(), report("2026-12-12", { status: "sent", attempts: 1, last_attempt_ms: 1_765_000_000_000 }), "sent", /^Sent .+\. 1 attempt\.$/],
    ["a sent report without a time", state(), report("2026-12-12", { status: "sent", attempts: 2 }), "sent", /^Sent\. 2 attempts\.$/],
    ["failed once under Send", state(), failed(1), "failed", /The server answered 503\. 1 attempt\. Tovrin tries once more when it next opens\.$/],
    ["failed twice under Send", state(), failed(2), "failed", /503\. 2 attempts\. Tovrin will not try again on its own\.$/],
    ["failed once under Keep", state({ first_run: answer("keep") }), failed(1), "failed", /Tovrin will not try again on its own\.$/],
    ["an error already ending in a stop", state(), failed(1, "Refused."), "failed", / Refused\. 1 attempt\./],
    ["a failure with no reason", state(), failed(1, null), "failed", / no reason recorded\. 1 attempt\./],
    ["kept", state({ first_run: answer("keep") }), report("2026-12-12"), "kept", /^Kept on this computer\. It is never sent\.$/],
    ["off", state({ first_run: answer("off") }), report("2026-12-12"), "stays", /^Stays on this computer\. It is never sent\.$/],
    ["a pending terms notice", state({ notice: NOTICE }), report("2026-12-12"), "stays", /^Stays on this computer\. Nothing is sent until you answer/],
    ["no endpoint", state({ endpoint: null }), report("2026-12-12"), "stays", /This build has nowhere to send it\.$/],
    ["before send_since", state(), report("2026-12-09"), "stays", /written before you chose Send a Daily Report/],
    ["an earlier day under Send", state(), report("2026-12-12"), "waiting", /^Held on this computer\./],
  ])("%s", (_name, s, r, kind, detail) => {
    expect(rowStatus(s, r).kind).toBe(kind);
    expect(rowDetail(s, r)).toMatch(detail);
  });

  it("marks a failed report's status text, a sent one's time", () => {
    expect(rowStatus(state(), failed(1)).text).toBe("Did not send");
    expect(rowStatus(state(), report("2026-12-12", { status: "sent" })).text).toBe("Sent");
    expect(rowStatus(state({ first_run: answer("keep") }), report("2026-12-12")).text).toBe("Kept on this computer");
  });
});

describe("Try Again Now", () => {
  const failed = (date = "2026-12-12", attempts = 2) => report(date, { status: "failed", attempts });
  it.each([
    ["failed under Send, any number of attempts", state(), failed(), true],
    ["held", state(), report("2026-12-12"), false],
    ["sent", state(), report("2026-12-12", { status: "sent" }), false],
    ["answer Keep", state({ first_run: answer("keep") }), failed(), false],
    ["a pending notice", state({ notice: NOTICE }), failed(), false],
    ["no endpoint", state({ endpoint: "" }), failed(), false],
    ["after the sunset", state({ past_sunset: true }), failed(), false],
    ["before send_since", state(), failed("2026-12-01"), false],
  ])("%s: %s", (_name, s, r, shown) => {
    expect(canRetry(s, r)).toBe(shown);
  });
});

it("shows the reports folder from its Tovrin segment, else its last two", () => {
  expect(folderCrumbs("/home/a/Tovrin/Beta/reports")).toBe("Tovrin › Beta › reports");
  expect(folderCrumbs("/srv/x/Beta/reports")).toBe("Beta › reports");
});
