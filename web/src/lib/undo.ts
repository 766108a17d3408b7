// Which thing Command-Z undoes: the typing in a text field, a page's own
// edit, or the last undoable action the app offered.

export interface PageUndoHandler {
  canUndo: () => boolean;
  undo: () => void;
  canRedo: () => boolean;
  redo: () => void;
}

interface AppEntry {
  id: number;
  seq: number;
  action: string;
  undo: () => void;
  timer: ReturnType<typeof setTimeout>;
}

export const UNDO_LIFETIME_MS = 600_000;

let nextId = 1;
let seq = 0;
let entry: AppEntry | null = null;
let pageHandler: PageUndoHandler | null = null;
const fieldSeq = new WeakMap<Element, number>();
const changeListeners = new Set<() => void>();

function changed(): void {
  for (const fn of changeListeners) {
    try {
      fn();
    } catch {
      // a listener's failure does not stop the others
    }
  }
}

/** Called on every change of the app undo entry (the Edit-menu sync listens). */
export function onUndoChange(fn: () => void): () => void {
  changeListeners.add(fn);
  return () => changeListeners.delete(fn);
}

export function offerUndo(action: string, undo: () => void): number {
  if (entry) clearTimeout(entry.timer);
  const id = nextId++;
  const timer = setTimeout(() => {
    if (entry?.id === id) {
      entry = null;
      changed();
    }
  }, UNDO_LIFETIME_MS);
  entry = { id, seq: ++seq, action, undo, timer };
  changed();
  return id;
}

export function withdrawUndo(id: number): void {
  if (entry?.id !== id) return;
  clearTimeout(entry.timer);
  entry = null;
  changed();
}

export function setPageUndo(handler: PageUndoHandler | null): void {
  pageHandler = handler;
  changed();
}

/** The app undo entry's name, or undefined when there is none. */
export function appUndoName(): string | undefined {
  return entry?.action;
}

/** Seam for the browser's own undo stack (tests replace it). */
export const browser = {
  can(command: "undo" | "redo"): boolean {
    try {
      return typeof document.queryCommandEnabled === "function" && document.queryCommandEnabled(command);
    } catch {
      return false;
    }
  },
  run(command: "undo" | "redo"): boolean {
    try {
      return document.execCommand(command);
    } catch {
      return false;
    }
  },
};

const TEXT_INPUT_TYPES = new Set(["text", "search", "url", "tel", "email", "password", "number", ""]);

export function isTextField(el: Element | null): el is HTMLElement {
  if (!el) return false;
  if (el instanceof HTMLTextAreaElement) return !el.readOnly && !el.disabled;
  if (el instanceof HTMLInputElement) {
    return TEXT_INPUT_TYPES.has(el.type) && !el.readOnly && !el.disabled;
  }
  return el instanceof HTMLElement && el.isContentEditable;
}

export function dialogOpen(): boolean {
  return document.querySelector('[aria-modal="true"]') !== null;
}

/** Stamps a field with the next sequence number when the household types in it. */
export function noteTyping(event: Event): void {
  const type = (event as InputEvent).inputType;
  if (type === "historyUndo" || type === "historyRedo") return;
  const target = event.target as Element | null;
  if (isTextField(target)) fieldSeq.set(target, ++seq);
}

export type UndoTarget = "typing" | "app" | "page" | null;

export function undoTarget(el: Element | null): UndoTarget {
  if (isTextField(el)) {
    if (dialogOpen() || !entry) return "typing";
    const typed = fieldSeq.get(el) ?? 0;
    if (entry.seq > typed || !browser.can("undo")) return "app";
    return "typing";
  }
  if (dialogOpen()) return null;
  if (pageHandler?.canUndo()) return "page";
  if (entry) return "app";
  return null;
}

export function editMenuTitles(el: Element | null): { undo: string | null; redo: string | null } {
  let undo: string | null = null;
  switch (undoTarget(el)) {
    case "typing":
      undo = browser.can("undo") ? "Undo Typing" : null;
      break;
    case "page":
      undo = "Undo";
      break;
    case "app":
      undo = entry?.action ? `Undo ${entry.action}` : "Undo";
      break;
    default:
      undo = null;
  }
  let redo: string | null = null;
  if (isTextField(el)) redo = browser.can("redo") ? "Redo Typing" : null;
  else if (!dialogOpen() && pageHandler?.canRedo()) redo = "Redo";
  return { undo, redo };
}

function runApp(): boolean {
  const current = entry;
  if (!current) return false;
  clearTimeout(current.timer);
  entry = null;
  changed();
  current.undo();
  return true;
}

export function undoFor(el: Element | null): boolean {
  switch (undoTarget(el)) {
    case "typing":
      if (browser.can("undo") && browser.run("undo")) return true;
      if (!dialogOpen() && entry) return runApp();
      return false;
    case "app":
      return runApp();
    case "page":
      if (pageHandler?.canUndo()) {
        pageHandler.undo();
        return true;
      }
      return runApp();
    default:
      return false;
  }
}

export function redoFor(el: Element | null): boolean {
  if (isTextField(el)) return browser.can("redo") && browser.run("redo");
  if (dialogOpen()) return false;
  if (pageHandler?.canRedo()) {
    pageHandler.redo();
    return true;
  }
  return false;
}

/** Command on a Mac; Control elsewhere (the preview also runs on Linux). */
function commandKey(e: KeyboardEvent): boolean {
  const mac = /Mac/.test(navigator.platform);
  return mac ? e.metaKey && !e.ctrlKey : e.metaKey !== e.ctrlKey;
}

/** The browser preview has no menu bar: Command-Z and Command-Shift-Z are handled here. */
export function previewUndoKeys(e: KeyboardEvent): void {
  if (e.altKey || !commandKey(e) || e.key.toLowerCase() !== "z") return;
  const el = document.activeElement;
  if (e.shiftKey) {
    if (isTextField(el)) return;
    if (redoFor(el)) e.preventDefault();
    return;
  }
  if (undoTarget(el) === "typing") return;
  if (undoFor(el)) e.preventDefault();
}

/**
 * Keeps the menu bar's Undo and Redo titles in step with the focused element.
 * `send` is `set_edit_menu`; titles are sent only when they change, one call
 * at a time: two calls in flight may be taken in either order, which would
 * leave the menu bar with the older titles. A change while one is in flight
 * is sent once it is answered.
 */
export function installEditMenuSync(
  send: (titles: { undo: string | null; redo: string | null }) => Promise<unknown>,
): () => void {
  let last: string | null = null;
  let sending = false;
  let again = false;
  const sync = () => {
    if (sending) {
      again = true;
      return;
    }
    const titles = editMenuTitles(document.activeElement);
    const text = JSON.stringify(titles);
    if (text === last) return;
    last = text;
    sending = true;
    send(titles)
      .catch((err: unknown) => {
        console.error(`Edit menu not updated: ${err instanceof Error ? err.message : String(err)}`);
        last = null;
      })
      .finally(() => {
        sending = false;
        if (!again) return;
        again = false;
        sync();
      });
  };
  const afterLeave = () => setTimeout(sync, 0);
  const onInput = (e: Event) => {
    noteTyping(e);
    sync();
  };
  document.addEventListener("focusin", sync);
  document.addEventListener("focusout", afterLeave);
  document.addEventListener("input", onInput, true);
  const stop = onUndoChange(sync);
  sync();
  return () => {
    document.removeEventListener("focusin", sync);
    document.removeEventListener("focusout", afterLeave);
    document.removeEventListener("input", onInput, true);
    stop();
  };
}

/** Typing stamps for the browser preview, where no Edit-menu sync runs. */
export function installTypingStamps(): () => void {
  document.addEventListener("input", noteTyping, true);
  return () => document.removeEventListener("input", noteTyping, true);
}

/** Test seam: forget every entry. */
export function resetUndoForTests(): void {
  if (entry) clearTimeout(entry.timer);
  entry = null;
  pageHandler = null;
  changeListeners.clear();
}
