import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import type { BetaState, ReportFile } from "./logic";

const answers: Record<string, (args: Record<string, unknown>) => unknown> = {};
const calls: [string, Record<string, unknown>][] = [];
vi.mock("../lib/bridge", async (orig) => ({
  ...(await orig<typeof import("../lib/bridge")>()),
  call: (cmd: string, args: Record<string, unknown> = {}) => {
    calls.push([cmd, args]);
    const fn = answers[cmd];
    return fn ? Promise.resolve().then(() => fn(args)) : Promise.reject(`Command ${cmd} not found`);
  },
}));
const { BetaReportsPanel } = await import("./ReportsPanel");
const { FirstRunQuestion } = await import("./Question");
const { BetaRootCtx } = await import("./context");
const { SettingsCtx } = await import("../settings/context");

vi.setConfig({ testTimeout: 20_000 });

const report = (date: string, status = "held", attempts = 0): ReportFile => ({
  date,
  bytes: 42,
  json: `{"date":"${date}"}`,
  delivery: { status, attempts, last_attempt_ms: null, http_status: null, endpoint: null, error: status === "failed" ? "Refused" : null, bytes: 0 },
});
const base = (patch: Partial<BetaState> = {}): BetaState => ({
  install_id: "id-1",
  folder: "/home/a/Tovrin/Beta/reports",
  sunset: "2027-03-31",
  past_sunset: false,
  today: "2026-12-16",
  endpoint: "https://127.0.0.1:9/beta",
  fields: [{ key: "app_version", what: "The app version.", how: "Its number.", collected: true }],
  never_held: ["file names"],
  first_run: { accepted: "2026-12-01", app_version: "0.1.8", delivery: "automatic", terms: 4, choice: "send", send_since: "2026-12-01" },
  can_save: true,
  notice: null,
  reports: [report("2026-12-14", "failed", 2), report("2026-12-16")],
  ...patch,
});
const sent = (cmd: string) => calls.filter(([c]) => c === cmd).map(([, a]) => a);
const settle = () => act(async () => new Promise((r) => setTimeout(r, 0)));
const button = (name: string | RegExp) => screen.getByRole("button", { name }) as HTMLButtonElement;

beforeEach(() => {
  calls.length = 0;
  for (const k of Object.keys(answers)) delete answers[k];
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("the reports panel", () => {
  it("treats a pending terms notice as no answer, with the buttons inline", async () => {
    answers.beta_state = () => base({ notice: { version: 4, title: "t", paragraphs: [] } });
    render(<BetaReportsPanel copyText={() => Promise.resolve(true)} />);
    await settle();
    const card = document.querySelector("[data-beta-answer]")!;
    expect(card.getAttribute("data-beta-answer")).toBe("none");
    expect(within(card as HTMLElement).getByText("Not answered yet")).toBeTruthy();
    expect(within(card as HTMLElement).getByRole("group", { name: "Your answer" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Change your answer" })).toBeNull();
    expect(screen.queryByRole("button", { name: /Try Again Now/ })).toBeNull();
  });

  it("retries a failed report and writes today's, each with its message and a fresh state", async () => {
    answers.beta_state = () => base();
    answers.beta_send_report = () => ({ ...report("2026-12-14").delivery, status: "failed", attempts: 3, error: null });
    answers.beta_write_report = () => {
      throw "This beta build stopped reporting on 2027-03-31. Nothing is sent.";
    };
    render(<BetaReportsPanel copyText={() => Promise.resolve(true)} />);
    await settle();
    await act(async () => fireEvent.click(button("Try Again Now, Dec 14 report")));
    expect(sent("beta_send_report")).toEqual([{ date: "2026-12-14" }]);
    expect(document.querySelector("[data-beta-message]")!.textContent).toBe("2026-12-14: did not send. No reason was recorded.");
    await act(async () => fireEvent.click(button("Write Today's Report")));
    expect(document.querySelector("[data-beta-message]")!.textContent).toBe(
      "This beta build stopped reporting on 2027-03-31. Nothing is sent.",
    );
    expect(sent("beta_state")).toHaveLength(3);
    fireEvent.click(button("Read the Dec 14 report"));
    expect(document.querySelector("[data-beta-open]")!.textContent).toMatch(/^42 bytes\. Did not send\. Refused\. 2 attempts\. Tovrin will not try again on its own\./);
    expect(button("Hide the Dec 14 report")).toBeTruthy();
  });

  it("changes the answer in its pop-over: focus on the current answer, Escape closes, a choice sends", async () => {
    answers.beta_state = () => base();
    answers.beta_answer = () => ({});
    render(<BetaReportsPanel copyText={() => Promise.resolve(true)} />);
    await settle();
    const change = button("Change your answer");
    fireEvent.click(change);
    const pop = screen.getByRole("dialog", { name: "Your answer" });
    const current = within(pop).getByRole("button", { pressed: true });
    expect(current.textContent).toBe("✓ Send a Daily Report");
    expect(document.activeElement).toBe(current);
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByRole("dialog", { name: "Your answer" })).toBeNull();
    expect(document.activeElement).toBe(change);
    fireEvent.click(change);
    await act(async () => fireEvent.click(within(screen.getByRole("dialog")).getByText("No Thanks")));
    expect(sent("beta_answer")).toEqual([{ choice: "off" }]);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("reads Copied for 2.5 s after copying the address, drops the timer on unmount, and says when showing the folder failed", async () => {
    answers.beta_state = () => base();
    answers.reveal_path = () => {
      throw "no file manager";
    };
    const view = render(<BetaReportsPanel copyText={() => Promise.resolve(true)} />);
    await settle();
    fireEvent.click(button("Where reports go"));
    expect(screen.getByText("Tovrin › Beta › reports")).toBeTruthy();
    await act(async () => fireEvent.click(button("Show in the file manager")));
    expect(sent("reveal_path")).toEqual([{ path: "/home/a/Tovrin/Beta/reports" }]);
    expect(screen.getByText(/Tovrin could not open that folder\. You can look for it in the file manager\./)).toBeTruthy();
    vi.useFakeTimers();
    await act(async () => fireEvent.click(button("Copy")));
    expect(button("Copied")).toBeTruthy();
    await act(async () => vi.advanceTimersByTime(2_499));
    expect(button("Copied")).toBeTruthy();
    await act(async () => vi.advanceTimersByTime(1));
    expect(button("Copy")).toBeTruthy();
    await act(async () => fireEvent.click(button("Copy")));
    // Counted across the unmount alone, as the files share a worker.
    const pending = vi.getTimerCount();
    view.unmount();
    expect(vi.getTimerCount()).toBe(pending - 1);
  });

  it("disappears when the state cannot be read", async () => {
    answers.beta_state = () => {
      throw "broken";
    };
    render(<BetaReportsPanel copyText={() => Promise.resolve(true)} />);
    await settle();
    expect(document.querySelector("[data-beta-panel]")).toBeNull();
  });
});

describe("the first-run question", () => {
  function ask(state: BetaState) {
    const marked: number[] = [];
    const settings = { resolvedTheme: "light" } as never;
    render(
      <SettingsCtx.Provider value={settings}>
        <BetaRootCtx.Provider value={{ state, markAnswered: () => marked.push(1) }}>
          <FirstRunQuestion />
        </BetaRootCtx.Provider>
      </SettingsCtx.Provider>,
    );
    return marked;
  }

  it("keeps the screen, the error and usable buttons after a failed answer; an answer that stores marks it answered", async () => {
    let fail = true;
    answers.beta_answer = () => {
      if (fail) throw "could not write beta-first-run.json";
      return {};
    };
    const marked = ask(base({ first_run: null }));
    expect(document.activeElement!.textContent).toBe("Help improve Tovrin?");
    await act(async () => fireEvent.click(button("Keep Reports on This Computer")));
    expect(screen.getByRole("alert").textContent).toBe("could not write beta-first-run.json");
    expect(button("Send a Daily Report").disabled).toBe(false);
    expect(button("Quit").disabled).toBe(false);
    expect(marked).toEqual([]);
    fail = false;
    await act(async () => fireEvent.click(button("Send a Daily Report")));
    expect(marked).toEqual([1]);
    expect(sent("beta_answer")).toEqual([{ choice: "keep" }, { choice: "send" }]);
  });

  it.each([
    [{}, /^A small daily report helps us/, "This build stops reporting after March 31, 2027."],
    [{ past_sunset: true }, /^This build stopped reporting after March 31, 2027, so it writes/, "This build stopped reporting after March 31, 2027, so no new report is written."],
    [{ endpoint: "" }, /^This build has nowhere to send a report/, "This build stops reporting after March 31, 2027."],
  ])("%j: its summary and disclosure", (patch, summary, sunsetLine) => {
    ask(base({ first_run: null, ...patch }));
    expect(document.querySelector("[data-beta-summary]")!.textContent).toMatch(summary);
    const more = button("See the full list, and where reports go");
    expect(more.getAttribute("aria-expanded")).toBe("false");
    fireEvent.click(more);
    expect(more.getAttribute("aria-expanded")).toBe("true");
    expect(document.querySelector("[data-beta-more]")!.textContent).toContain(sunsetLine);
    expect(document.querySelector("[data-beta-fields]")!.textContent).toBe("The app version.app_version Its number.");
  });

  it.each([
    [true, "Your answer is saved on this computer. You can change it any time on the Network page in the Workshop."],
    [false, "Tovrin cannot save your answer on this computer, so it holds only until Tovrin quits. You can change it any time on the Network page in the Workshop."],
  ])("can save %s: the footer says where the answer is kept", (can_save, footer) => {
    ask(base({ first_run: null, can_save }));
    expect(document.querySelector("[data-beta-footer]")!.textContent).toBe(footer);
  });

  it("goes on with an answer that could not be saved", async () => {
    answers.beta_answer = () => ({ not_saved: "Tovrin could not save your answer, because the disk it is kept on is read-only on this computer." });
    const marked = ask(base({ first_run: null, can_save: false }));
    await act(async () => fireEvent.click(button("No Thanks")));
    expect(marked).toEqual([1]);
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("Quit asks the app to quit and stores nothing", async () => {
    answers.quit_app = () => null;
    ask(base({ first_run: null }));
    await act(async () => fireEvent.click(button("Quit")));
    expect(calls.map(([c]) => c)).toEqual(["quit_app"]);
  });
});

describe("the legal documents", () => {
  it("carry their versions and sections, drawn without the first heading and one level down", async () => {
    const { documentText, legalBody, legalHeading } = await import("./legal");
    const headings = (id: "terms" | "privacy") =>
      documentText(id)
        .split("\n")
        .filter((l) => l.startsWith("## "))
        .map((l) => l.slice(3));
    expect(headings("terms")).toEqual([
      "The short version", "1. What this is", "2. Who can join", "3. The software licence", "4. Beta reports (your choice)",
      "5. Your data stays on your computer", "6. Models from other companies", "7. What you make", "8. The beta comes as it is",
      "9. Your feedback", "10. Leaving", "11. Changes and contact",
    ]);
    expect(headings("privacy")).toEqual([
      "The short version", "1. Who we are", "2. What stays on your computer", "3. What we collect",
      "4. Where the beta report goes, and for how long", "5. Who sees it", "6. Other times Tovrin connects to the internet",
      "7. Your choices", "8. Where data is kept", "9. Children", "10. Changes", "11. Contact",
    ]);
    expect(documentText("terms")).toContain("Version 4. Effective October 22, 2026.");
    expect(documentText("privacy")).toContain("Effective October 22, 2026. Version 4.");
    expect(legalBody("# Title\n\nText\n# Second")).toBe("Text\n# Second");
    expect([1, 2, 3, 4, 5, 6].map(legalHeading)).toEqual([3, 3, 4, 5, 6, 6]);
  });
});
