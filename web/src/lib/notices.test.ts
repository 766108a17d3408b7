import {
  confirmDialog,
  dismissNotice,
  holdNoticesForModal,
  leaveNoticePage,
  noticeSnapshot,
  notify,
  pauseNotices,
  pressNoticeAction,
  resetNoticesForTests,
  resumeNotices,
  type DismissReason,
} from "./notices";
import { appUndoName, resetUndoForTests, undoFor } from "./undo";

const texts = () => noticeSnapshot().showing.map((n) => n.text);
const queued = () => noticeSnapshot().queued.map((n) => n.text);

beforeEach(() => {
  vi.useFakeTimers();
  resetNoticesForTests();
  resetUndoForTests();
});
afterEach(() => vi.useRealTimers());

describe("showing and queueing", () => {
  it("shows three, queues the fourth, and lets an error jump the queue", () => {
    notify("one");
    notify("two");
    notify("three");
    notify("four");
    notify("broken", { kind: "error" });
    expect(texts()).toEqual(["one", "two", "three"]);
    expect(queued()).toEqual(["four", "broken"]);
    vi.advanceTimersByTime(6000);
    expect(texts()).toEqual(["broken", "four"]);
  });

  it("replaces a notice with the same key in place and restarts its time", () => {
    const reasons: DismissReason[] = [];
    notify("a");
    notify("same", { onDismiss: (r) => reasons.push(r) });
    notify("c");
    vi.advanceTimersByTime(4000);
    const second = notify("same");
    expect(texts()).toEqual(["a", "same", "c"]);
    expect(noticeSnapshot().showing[1]!.id).toBe(second);
    expect(reasons).toEqual(["replaced"]);
    vi.advanceTimersByTime(2500);
    expect(texts()).toEqual(["same"]);
    vi.advanceTimersByTime(3500);
    expect(texts()).toEqual([]);
  });

  it("replaces a queued notice with the same key inside the queue", () => {
    notify("1");
    notify("2");
    notify("3");
    notify("q", { key: "k" });
    notify("x");
    notify("q2", { key: "k" });
    expect(queued()).toEqual(["q2", "x"]);
  });

  it("uses a time limit by kind: 6 s, 10 s with an action, none for an error", () => {
    notify("info");
    notify("offer", { action: { label: "Open", run: () => undefined } });
    const err = notify("error", { kind: "error" });
    expect(noticeSnapshot().showing.find((n) => n.id === err)!.stays).toBe(true);
    vi.advanceTimersByTime(6000);
    expect(texts()).toEqual(["offer", "error"]);
    vi.advanceTimersByTime(4000);
    expect(texts()).toEqual(["error"]);
    vi.advanceTimersByTime(3_600_000);
    expect(texts()).toEqual(["error"]);
    dismissNotice(err);
    expect(texts()).toEqual([]);
  });

  it("leaves an error with nothing to do on its page; errors with an action and other notices go on", () => {
    notify("info");
    notify("could not open the folder", { kind: "error" });
    notify("not saved", { kind: "error", action: { label: "Try Again", run: () => undefined } });
    notify("queued error", { kind: "error" });
    notify("later");
    leaveNoticePage();
    expect(texts()).toEqual(["info", "not saved", "later"]);
    expect(queued()).toEqual([]);
  });

  it("honours a given limit or none", () => {
    notify("short", { ttlMs: 1000 });
    notify("forever", { ttlMs: null });
    vi.advanceTimersByTime(1000);
    expect(texts()).toEqual(["forever"]);
    expect(noticeSnapshot().showing[0]!.stays).toBe(true);
  });

  it("tells the dismissal callback why, and survives a failing callback", () => {
    const reasons: DismissReason[] = [];
    const a = notify("a", { onDismiss: (r) => reasons.push(r) });
    notify("b", { onDismiss: () => { throw new Error("boom"); } });
    notify("c", { onDismiss: (r) => reasons.push(r) });
    dismissNotice(a);
    vi.advanceTimersByTime(6000);
    expect(reasons).toEqual(["dismiss", "timeout"]);
    expect(texts()).toEqual([]);
    dismissNotice(a); // already gone: harmless
  });
});

describe("pauses", () => {
  it("gives at least 3 more seconds after the pointer leaves at 5.5 s", () => {
    notify("n");
    vi.advanceTimersByTime(5500);
    pauseNotices("stack");
    vi.advanceTimersByTime(60_000);
    expect(texts()).toEqual(["n"]);
    resumeNotices("stack");
    vi.advanceTimersByTime(2999);
    expect(texts()).toEqual(["n"]);
    vi.advanceTimersByTime(1);
    expect(texts()).toEqual([]);
  });

  it("keeps the time left when it is more than 3 seconds", () => {
    notify("n");
    vi.advanceTimersByTime(1000);
    pauseNotices("stack");
    resumeNotices("stack");
    vi.advanceTimersByTime(4999);
    expect(texts()).toEqual(["n"]);
    vi.advanceTimersByTime(1);
    expect(texts()).toEqual([]);
  });

  it("gives the full time again after the window regains the focus", () => {
    notify("n");
    vi.advanceTimersByTime(5000);
    pauseNotices("window");
    vi.advanceTimersByTime(10_000);
    resumeNotices("window");
    vi.advanceTimersByTime(5999);
    expect(texts()).toEqual(["n"]);
    vi.advanceTimersByTime(1);
    expect(texts()).toEqual([]);
  });

  it("runs again only when the last pause reason ends; new notices wait too", () => {
    notify("n");
    pauseNotices("window");
    pauseNotices("stack");
    notify("later");
    resumeNotices("stack");
    vi.advanceTimersByTime(10_000);
    expect(texts()).toEqual(["n", "later"]);
    resumeNotices("window");
    vi.advanceTimersByTime(6000);
    expect(texts()).toEqual([]);
  });

  it("holds the notices under open modals until the last one closes, then gives the full time", () => {
    notify("n");
    vi.advanceTimersByTime(5000);
    const closeSetup = holdNoticesForModal();
    const closeDialog = holdNoticesForModal();
    expect(noticeSnapshot().underModal).toBe(true);
    closeDialog();
    closeDialog();
    vi.advanceTimersByTime(60_000);
    expect([texts(), noticeSnapshot().underModal]).toEqual([["n"], true]);
    closeSetup();
    expect(noticeSnapshot().underModal).toBe(false);
    vi.advanceTimersByTime(5999);
    expect(texts()).toEqual(["n"]);
    vi.advanceTimersByTime(1);
    expect(texts()).toEqual([]);
  });
});

describe("actions and undo offers", () => {
  it("runs the action once, withdraws its undo offer and dismisses with 'action'", async () => {
    const reasons: DismissReason[] = [];
    const run = vi.fn();
    const id = notify("Chat deleted.", {
      action: { label: "Undo", run, undo: true, undoName: "Delete Chat" },
      onDismiss: (r) => reasons.push(r),
    });
    expect(appUndoName()).toBe("Delete Chat");
    pressNoticeAction(id);
    await vi.runAllTimersAsync();
    expect(run).toHaveBeenCalledTimes(1);
    expect(reasons).toEqual(["action"]);
    expect(appUndoName()).toBeUndefined();
  });

  it("lets the app's Undo dismiss the notice and run its action", async () => {
    const run = vi.fn();
    const reasons: DismissReason[] = [];
    notify("Chat deleted.", {
      action: { label: "Undo", run, undo: true, undoName: "Delete Chat" },
      onDismiss: (r) => reasons.push(r),
    });
    expect(undoFor(document.body)).toBe(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(run).toHaveBeenCalledTimes(1);
    expect(reasons).toEqual(["action"]);
    expect(texts()).toEqual([]);
  });

  it("keeps the undo offer after the notice times out, for 10 minutes only", () => {
    notify("Chat deleted.", { action: { label: "Undo", run: () => undefined, undo: true, undoName: "Delete Chat" } });
    vi.advanceTimersByTime(10_000);
    expect(texts()).toEqual([]);
    expect(appUndoName()).toBe("Delete Chat");
    vi.advanceTimersByTime(11 * 60_000);
    expect(appUndoName()).toBeUndefined();
  });
});

describe("dialogs", () => {
  it("queues requests and shows the oldest first", async () => {
    const first = confirmDialog({ title: "One", action: "OK" });
    const second = confirmDialog({ title: "Two", action: "OK" });
    expect(noticeSnapshot().dialogs.map((d) => d.options.title)).toEqual(["One", "Two"]);
    const [d1] = noticeSnapshot().dialogs;
    if (d1!.kind === "confirm") d1!.answer(true);
    expect(noticeSnapshot().dialogs.map((d) => d.options.title)).toEqual(["Two"]);
    const [d2] = noticeSnapshot().dialogs;
    if (d2!.kind === "confirm") d2!.answer(false);
    await expect(first).resolves.toBe(true);
    await expect(second).resolves.toBe(false);
  });
});
