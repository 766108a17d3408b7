import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { ShellCtx, type ShellContext } from "../lib/context";
import { SettingsCtx, type SettingsContext } from "../settings/context";
import type { Settings } from "../lib/types";
import type { NetActivity } from "./logic";

const answers: Record<string, (args: Record<string, unknown>) => unknown> = {};
const calls: string[] = [];
vi.mock("../lib/bridge", async (orig) => ({
  ...(await orig<typeof import("../lib/bridge")>()),
  call: (cmd: string, args: Record<string, unknown> = {}) => {
    calls.push(cmd);
    const fn = answers[cmd];
    return fn ? Promise.resolve().then(() => fn(args)) : Promise.reject(`Command ${cmd} not found`);
  },
}));
const { NetworkPage } = await import("./NetworkPage");

vi.setConfig({ testTimeout: 20_000 });

const settings = {
  server_enabled: true,
  lan_enabled: true,
  server_port: 9159,
  api_key: "secret-key-123",
} as Settings;

function activity(patch: Partial<NetActivity> = {}): NetActivity {
  return { events: [], sockets: [], engine_pid: null, engine_port: null, lan_enabled: false, local_ip: null, ...patch };
}

function show(copy: (t: string) => Promise<boolean> = () => Promise.resolve(true)) {
  const shell = { copyText: copy } as unknown as ShellContext;
  const ctx = { settings, saveSettings: () => Promise.resolve("Saved") } as unknown as SettingsContext;
  return render(
    <ShellCtx.Provider value={shell}>
      <SettingsCtx.Provider value={ctx}>
        <NetworkPage />
      </SettingsCtx.Provider>
    </ShellCtx.Provider>,
  );
}

beforeEach(() => {
  calls.length = 0;
  for (const k of Object.keys(answers)) delete answers[k];
  answers.beta_state = () => null;
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("the Network screen", () => {
  it("says so on a fresh start, and reads again on Refresh", async () => {
    let n = 0;
    answers.net_activity = () => {
      n += 1;
      return n === 1 ? activity() : activity({ sockets: [{ process: "tovrin-desktop", connection: "127.0.0.1:1420 (listening)" }] });
    };
    show();
    expect(screen.getByText("Reading…")).toBeTruthy();
    await screen.findByText("No open connections.");
    expect(screen.getByText("No requests yet.")).toBeTruthy();
    expect(screen.getByText(/Only this computer can reach the AI/)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
    await screen.findByText("tovrin-desktop");
    expect(calls.filter((c) => c === "net_activity")).toHaveLength(2);
  });

  it("lists requests newest first, folds from eight after five, and leaves a 0-byte size out", async () => {
    const events = Array.from({ length: 8 }, (_, i) => ({
      timestamp_ms: 1_000 + i,
      url: `https://e.example/${i}`,
      purpose: `P${i}`,
      bytes: i === 7 ? 0 : 2_500,
    }));
    answers.net_activity = () => activity({ events, lan_enabled: true, local_ip: "192.168.1.9" });
    show();
    await screen.findByText("P7");
    const rows = () => [...document.querySelectorAll("[data-net-request]")];
    expect(rows().map((r) => r.querySelector("strong")!.textContent)).toEqual(["P7", "P6", "P5", "P4", "P3"]);
    expect(rows()[0]!.querySelector(".mono")!.textContent).toBe("https://e.example/7");
    expect(rows()[1]!.querySelector(".mono")!.textContent).toBe("https://e.example/6 · 3 KB");
    const more = screen.getByRole("button", { name: "Show all 8 requests" });
    expect(more.textContent).toBe("Show all (8)");
    fireEvent.click(more);
    expect(rows()).toHaveLength(8);
    expect(screen.getByRole("button", { name: "Show fewer" })).toBeTruthy();
    expect(screen.getByText(/Sharing is on\./)).toBeTruthy();
    expect(screen.getByText(/http:\/\/192\.168\.1\.9:9159\/v1/)).toBeTruthy();
  });

  it("names no address while sharing is off in the last answer", async () => {
    answers.net_activity = () => activity();
    show();
    await screen.findByText("No requests yet.");
    expect(screen.getByText(/http:\/\/<this-computer-ip>:9159\/v1/)).toBeTruthy();
  });

  it("masks the key until Show, and Copy Key copies it unshown", async () => {
    answers.net_activity = () => activity();
    const copied: string[] = [];
    show((t) => {
      copied.push(t);
      return Promise.resolve(true);
    });
    const box = (await screen.findByLabelText("Key for this computer's AI")) as HTMLInputElement;
    expect(box.type).toBe("password");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Copy Key" })));
    expect(copied).toEqual(["secret-key-123"]);
    expect(box.type).toBe("password");
    fireEvent.click(screen.getByRole("button", { name: "Show" }));
    expect(box.type).toBe("text");
    fireEvent.click(screen.getByRole("button", { name: "Hide" }));
    expect(box.type).toBe("password");
  });

  it("reads Copied for 1.5 s after a done copy, stays Copy Key after a failed one, and drops its timer on unmount", async () => {
    answers.net_activity = () => activity();
    let ok = true;
    const view = show(() => Promise.resolve(ok));
    await screen.findByLabelText("Key for this computer's AI");
    vi.useFakeTimers();
    const button = () => within(document.querySelector(".key-box")!).getAllByRole("button").at(-1)!;
    await act(async () => fireEvent.click(button()));
    expect(button().textContent).toBe("Copied");
    await act(async () => vi.advanceTimersByTime(1_499));
    expect(button().textContent).toBe("Copied");
    await act(async () => vi.advanceTimersByTime(1));
    expect(button().textContent).toBe("Copy Key");
    ok = false;
    await act(async () => fireEvent.click(button()));
    expect(button().textContent).toBe("Copy Key");
    ok = true;
    await act(async () => fireEvent.click(button()));
    // Counted across the unmount alone: the files share a worker, so work a
    // former file left may set timers of its own while this one runs.
    const pending = vi.getTimerCount();
    view.unmount();
    expect(vi.getTimerCount()).toBe(pending - 1);
  });
});

