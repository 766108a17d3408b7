// Page-wide notices (short messages at the bottom of the main area) and the
// queue of modal dialogs, kept in one small external store so that showing
// a notice re-renders only the notice host.

import { offerUndo, withdrawUndo } from "./undo";

export type NoticeKind = "info" | "error";
export type DismissReason = "dismiss" | "timeout" | "action" | "replaced";
export type PauseReason = "window" | "stack" | "modal";

export interface NoticeAction {
  label: string;
  run: () => unknown;
  undo?: boolean;
  undoName?: string;
}

export interface Notice {
  id: number;
  text: string;
  kind: NoticeKind;
  action?: NoticeAction;
  focusAction?: boolean;
  stays: boolean;
}

export interface NotifyOptions {
  kind?: NoticeKind;
  action?: NoticeAction;
  focusAction?: boolean;
  /** Time limit in ms; null for none. Omitted: the default for the notice's kind. */
  ttlMs?: number | null;
  key?: string;
  onDismiss?: (reason: DismissReason) => void;
}

export interface ConfirmOptions {
  title: string;
  message?: string;
  action: string;
  cancel?: string;
  destructive?: boolean;
}

export interface PromptOptions {
  title: string;
  message?: string;
  action: string;
  label: string;
  value?: string;
  placeholder?: string;
}

export type DialogRequest =
  | { id: number; kind: "confirm"; options: ConfirmOptions; answer: (value: boolean) => void }
  | { id: number; kind: "prompt"; options: PromptOptions; answer: (value: string | null) => void };

export const MAX_SHOWING = 3;
export const DEFAULT_TTL_MS = 6_000;
export const ACTION_TTL_MS = 10_000;
export const STACK_RESUME_MIN_MS = 3_000;

interface Entry {
  notice: Notice;
  key: string;
  ttl: number | null;
  onDismiss?: (reason: DismissReason) => void;
  undoId?: number;
}

interface TimerRecord {
  full: number;
  left: number;
  startedAt: number;
  handle: ReturnType<typeof setTimeout> | null;
}

export interface NoticeSnapshot {
  showing: Notice[];
  queued: Notice[];
  dialogs: DialogRequest[];
  /** A modal holds the window: the notices sit under it, out of reach. */
  underModal: boolean;
}

let counter = 0;
let dialogCounter = 0;
let showing: Entry[] = [];
let queue: Entry[] = [];
let dialogs: DialogRequest[] = [];
const timers = new Map<number, TimerRecord>();
const pauses = new Set<PauseReason>();
const subscribers = new Set<() => void>();
let modals = 0;
let snapshot: NoticeSnapshot = { showing: [], queued: [], dialogs: [], underModal: false };
const now = () => Date.now();

function publish(): void {
  snapshot = {
    showing: showing.map((e) => e.notice),
    queued: queue.map((e) => e.notice),
    dialogs: dialogs.slice(),
    underModal: modals > 0,
  };
  for (const fn of subscribers) fn();
}

export function subscribeNotices(fn: () => void): () => void {
  subscribers.add(fn);
  return () => subscribers.delete(fn);
}

export function noticeSnapshot(): NoticeSnapshot {
  return snapshot;
}

function callDismiss(entry: Entry, reason: DismissReason): void {
  try {
    entry.onDismiss?.(reason);
  } catch {
    // a failing callback does not stop the store; the notice is already gone
  }
}

function run(id: number, rec: TimerRecord): void {
  rec.startedAt = now();
  rec.handle = setTimeout(() => dismissNotice(id, "timeout"), rec.left);
}

function startTimer(entry: Entry): void {
  if (entry.ttl === null) return;
  const rec: TimerRecord = { full: entry.ttl, left: entry.ttl, startedAt: 0, handle: null };
  timers.set(entry.notice.id, rec);
  if (pauses.size === 0) run(entry.notice.id, rec);
}

function dropTimer(id: number): void {
  const rec = timers.get(id);
  if (rec?.handle) clearTimeout(rec.handle);
  timers.delete(id);
}

function fill(): void {
  while (showing.length < MAX_SHOWING && queue.length > 0) {
    let at = queue.findIndex((e) => e.notice.kind === "error");
    if (at < 0) at = 0;
    const [next] = queue.splice(at, 1);
    showing.push(next!);
    startTimer(next!);
  }
}

export function notify(text: string, options: NotifyOptions = {}): number {
  const kind = options.kind ?? "info";
  const id = ++counter;
  const key = options.key ?? text;
  const entry: Entry = {
    notice: { id, text, kind, stays: false },
    key,
    ttl: null,
    onDismiss: options.onDismiss,
  };
  const action = options.action;
  if (action) entry.notice.action = action;
  if (options.focusAction) entry.notice.focusAction = true;
  if (action?.undo) {
    entry.undoId = offerUndo(action.undoName ?? "", () => {
      dismissNotice(id, "action");
      void Promise.resolve()
        .then(() => action.run())
        .catch(() => undefined);
    });
  }
  const ttl =
    options.ttlMs !== undefined ? options.ttlMs : kind === "error" ? null : action ? ACTION_TTL_MS : DEFAULT_TTL_MS;
  entry.ttl = ttl;
  entry.notice.stays = ttl === null;

  const shownAt = showing.findIndex((e) => e.key === key);
  if (shownAt >= 0) {
    const old = showing[shownAt]!;
    dropTimer(old.notice.id);
    showing[shownAt] = entry;
    startTimer(entry);
    callDismiss(old, "replaced");
  } else {
    const queuedAt = queue.findIndex((e) => e.key === key);
    if (queuedAt >= 0) {
      const old = queue[queuedAt]!;
      queue[queuedAt] = entry;
      callDismiss(old, "replaced");
    } else {
      queue.push(entry);
    }
  }
  fill();
  publish();
  return id;
}

/**
 * The household went to another page: an error notice that offers nothing to
 * do stays on the page it was given on, so it leaves with that page.
 */
export function leaveNoticePage(): void {
  const left = [...showing, ...queue].filter((e) => e.notice.kind === "error" && !e.notice.action);
  for (const e of left) dismissNotice(e.notice.id);
}

export function dismissNotice(id: number, reason: DismissReason = "dismiss"): void {
  const shownAt = showing.findIndex((e) => e.notice.id === id);
  const queuedAt = shownAt >= 0 ? -1 : queue.findIndex((e) => e.notice.id === id);
  dropTimer(id);
  if (shownAt < 0 && queuedAt < 0) return;
  const [entry] = shownAt >= 0 ? showing.splice(shownAt, 1) : queue.splice(queuedAt, 1);
  fill();
  publish();
  callDismiss(entry!, reason);
}

/** The household pressed a notice's action button. */
export function pressNoticeAction(id: number): void {
  const entry = showing.find((e) => e.notice.id === id) ?? queue.find((e) => e.notice.id === id);
  if (!entry?.notice.action) return;
  if (entry.undoId !== undefined) withdrawUndo(entry.undoId);
  const action = entry.notice.action;
  dismissNotice(id, "action");
  void Promise.resolve()
    .then(() => action.run())
    .catch(() => undefined);
}

export function pauseNotices(reason: PauseReason): void {
  if (pauses.has(reason)) return;
  const wasRunning = pauses.size === 0;
  pauses.add(reason);
  if (!wasRunning) return;
  const t = now();
  for (const rec of timers.values()) {
    if (!rec.handle) continue;
    clearTimeout(rec.handle);
    rec.handle = null;
    rec.left = Math.max(0, rec.left - (t - rec.startedAt));
  }
}

export function resumeNotices(reason: PauseReason): void {
  if (!pauses.delete(reason) || pauses.size > 0) return;
  for (const [id, rec] of timers) {
    rec.left = reason === "stack" ? Math.max(rec.left, STACK_RESUME_MIN_MS) : rec.full;
    run(id, rec);
  }
}

/**
 * A modal opened (a dialog, setup, a start-up question): until the last one
 * closes, the notices wait under it, out of reach of the pointer and the
 * keyboard, and their time stands still. Answers the call for its closing.
 */
export function holdNoticesForModal(): () => void {
  modals += 1;
  if (modals === 1) {
    pauseNotices("modal");
    publish();
  }
  let closed = false;
  return () => {
    if (closed) return;
    closed = true;
    modals -= 1;
    if (modals > 0) return;
    resumeNotices("modal");
    publish();
  };
}

function enqueueDialog(request: DialogRequest): void {
  dialogs.push(request);
  publish();
}

function finishDialog(id: number): void {
  dialogs = dialogs.filter((d) => d.id !== id);
  publish();
}

export function confirmDialog(options: ConfirmOptions): Promise<boolean> {
  return new Promise((resolve) => {
    const id = ++dialogCounter;
    enqueueDialog({
      id,
      kind: "confirm",
      options,
      answer: (value) => {
        finishDialog(id);
        resolve(value);
      },
    });
  });
}

export function promptDialog(options: PromptOptions): Promise<string | null> {
  return new Promise((resolve) => {
    const id = ++dialogCounter;
    enqueueDialog({
      id,
      kind: "prompt",
      options,
      answer: (value) => {
        finishDialog(id);
        resolve(value);
      },
    });
  });
}

/** Test seam: empty the store. */
export function resetNoticesForTests(): void {
  for (const id of [...timers.keys()]) dropTimer(id);
  showing = [];
  queue = [];
  dialogs = [];
  pauses.clear();
  modals = 0;
  counter = 0;
  publish();
}
