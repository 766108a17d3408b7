import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { loadEveryPart } from "../lib/lazy";
import { noticeSnapshot, resetNoticesForTests } from "../lib/notices";
import type { UpdateStatus } from "./logic";

type Handler = (e: { event: string; payload: unknown }) => void;
const answers: Record<string, () => unknown> = {};
const handlers = new Map<string, Set<Handler>>();
vi.mock("../lib/bridge", async (orig) => ({
  ...(await orig<typeof import("../lib/bridge")>()),
  call: (cmd: string) => {
    const fn = answers[cmd];
    return fn ? Promise.resolve().then(fn) : Promise.reject(`Command ${cmd} not found`);
  },
  subscribe: (event: string, fn: (payload: unknown) => void) => {
    const h: Handler = (e) => fn(e.payload);
    if (!handlers.has(event)) handlers.set(event, new Set());
    handlers.get(event)!.add(h);
    return () => handlers.get(event)!.delete(h);
  },
}));
const { useUpdateState } = await import("./useUpdateState");
const { UpdateCtx } = await import("./context");
const { UpdateCard } = await import("./UpdateCard");

vi.setConfig({ testTimeout: 20_000 });

const status = (patch: Partial<UpdateStatus> = {}): UpdateStatus => ({
  state: "idle",
  current_version: "0.1.8",
  channel: "beta",
  feed_host: "127.0.0.1",
  version: null,
  notes: null,
  received: 0,
  total: null,
  error: null,
  checked_at_ms: null,
  ...patch,
});
const emit = (event: string, payload: unknown) => act(() => handlers.get(event)?.forEach((h) => h({ event, payload })));
const notices = () => noticeSnapshot().showing.map((n) => `${n.kind}: ${n.text}`);
const settle = () => act(async () => new Promise((r) => setTimeout(r, 0)));

function Root(props: { covered: boolean }) {
  const updates = useUpdateState(props.covered);
  return (
    <UpdateCtx.Provider value={updates}>
      <UpdateCard />
      <button type="button" onClick={() => void updates.check()}>
        check
      </button>
    </UpdateCtx.Provider>
  );
}

beforeEach(() => {
  resetNoticesForTests();
  handlers.clear();
  for (const k of Object.keys(answers)) delete answers[k];
  answers.update_status = () => status();
  answers.update_launch_note = () => null;
});
afterEach(() => cleanup());

describe("the update state", () => {
  it.each([
    ["an up-to-date answer", () => status({ state: "up_to_date" }), "info: Tovrin 0.1.8 is the newest version."],
    ["a failed check", () => status({ state: "failed", error: "offline" }), "error: Could not check for updates."],
    ["an off build", () => status({ state: "off" }), "info: This build never checks for updates. New versions come as a download."],
    [
      "a failed call",
      () => {
        throw "the feed is not https";
      },
      "error: Could not check for updates. the feed is not https",
    ],
  ])("a check with %s gives its notice", async (_name, answer, notice) => {
    answers.update_check = answer;
    render(<Root covered={false} />);
    await settle();
    await act(async () => fireEvent.click(screen.getByText("check")));
    expect(notices()).toEqual([notice]);
  });

  it("runs the menu's check only while no start-up screen covers the window", async () => {
    let checks = 0;
    answers.update_check = () => {
      checks += 1;
      return status({ state: "up_to_date" });
    };
    const view = render(<Root covered={true} />);
    await settle();
    emit("menu", "check-updates");
    await settle();
    expect(checks).toBe(0);
    view.rerender(<Root covered={false} />);
    emit("menu", "check-updates");
    await settle();
    expect(checks).toBe(1);
  });

  it("follows the status events into the card: a bar only while the size is known", async () => {
    await loadEveryPart();
    render(<Root covered={false} />);
    await settle();
    expect(document.querySelector(".update-card")).toBeNull();
    emit("update-status", status({ state: "downloading", version: "0.2.0", received: 10 }));
    expect(screen.getByText("Downloading Tovrin 0.2.0")).toBeTruthy();
    expect(document.querySelector("progress")).toBeNull();
    emit("update-status", status({ state: "downloading", version: "0.2.0", received: 10, total: 40 }));
    expect(screen.getByRole("progressbar", { name: "Downloading Tovrin 0.2.0" })).toBeTruthy();
    emit("update-status", status({ state: "ready", version: "0.2.0", notes: "## New\n\n- faster" }));
    expect(screen.getByRole("button", { name: "Restart to Update" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "What's New" }));
    expect(screen.getByRole("dialog", { name: "What's in Tovrin 0.2.0" })).toBeTruthy();
    expect(document.querySelector(".update-card-region")!.getAttribute("aria-live")).toBe("polite");
  });

  it("names the version it was updated from once no start-up screen is in front, for 15 s", async () => {
    answers.update_launch_note = () => "0.1.7";
    vi.useFakeTimers();
    try {
      const view = render(<Root covered={true} />);
      await act(async () => vi.advanceTimersByTimeAsync(0));
      expect(notices()).toEqual([]);
      view.rerender(<Root covered={false} />);
      await act(async () => vi.advanceTimersByTimeAsync(0));
      expect(notices()).toEqual(["info: Tovrin updated from 0.1.7 to 0.1.8."]);
      expect(noticeSnapshot().showing[0]!.action?.label).toBe("What's New");
      await act(async () => vi.advanceTimersByTimeAsync(14_999));
      expect(notices()).toHaveLength(1);
      await act(async () => vi.advanceTimersByTimeAsync(1));
      expect(notices()).toEqual([]);
      view.rerender(<Root covered={true} />);
      view.rerender(<Root covered={false} />);
      await act(async () => vi.advanceTimersByTimeAsync(0));
      expect(notices()).toEqual([]);
    } finally {
      vi.useRealTimers();
    }
  });
});
