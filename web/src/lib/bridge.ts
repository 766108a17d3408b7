// The page's only way to the backend: `call` a named command, `listen` to a
// named event. Inside the application both go through the internals object
// the native host puts on the window before any page script runs; in a plain
// browser they are served by the in-page preview backend (preview/, the
// page's second root), a script of its own that main.tsx hands over and the
// application never loads.

import type { ArgsOf, CommandName, EventName, Events, ResultOf } from "./commands";
import { typedFailure } from "./failure";
import { notify } from "./notices";

export interface BridgeEvent<P> {
  event: string;
  payload: P;
}

export interface FileDialogOptions {
  multiple?: boolean;
  directory?: boolean;
  title?: string;
  filters?: { name: string; extensions: string[] }[];
}

export interface TovrinInternals {
  invoke(cmd: string, args: object): Promise<unknown>;
  listen(event: string, handler: (e: BridgeEvent<unknown>) => void): Promise<() => void>;
  setZoom(factor: number): Promise<void>;
  openFileDialog(options: FileDialogOptions): Promise<string | string[] | null>;
}

declare global {
  interface Window {
    __TOVRIN_INTERNALS__?: TovrinInternals;
  }
}

const internals: TovrinInternals | undefined =
  typeof window !== "undefined" ? window.__TOVRIN_INTERNALS__ : undefined;

/** True when the page runs inside the application; fixed for the page's life. */
export const inApp: boolean = internals !== undefined;

/** What the browser preview's backend answers in place of the application. */
export interface PreviewBackend {
  previewCall(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  previewListen(event: string, handler: (e: BridgeEvent<unknown>) => void): Promise<() => void>;
}

let handOver: (load: () => Promise<PreviewBackend>) => void = () => undefined;
const previewLoader = new Promise<() => Promise<PreviewBackend>>((resolve) => {
  handOver = resolve;
});
let preview: Promise<PreviewBackend> | null = null;

/**
 * Outside the application: how to fetch the preview's backend. Calls made
 * before it is handed over (by modules read ahead of main.tsx's body) wait
 * for it; the backend is fetched once, when the first call needs it.
 */
export function setPreviewBackend(load: () => Promise<PreviewBackend>): void {
  handOver(load);
}

function previewBackend(): Promise<PreviewBackend> {
  preview ??= previewLoader.then((load) => load());
  return preview;
}

type ArgsParam<K extends CommandName> = Record<string, never> extends ArgsOf<K>
  ? [args?: ArgsOf<K>]
  : [args: ArgsOf<K>];

const rethrowTyped = (failure: unknown): never => {
  throw typedFailure(failure);
};

/**
 * Calls a backend command. Rejects with the backend's text (a string) inside
 * the app, or with an Error carrying the kind when the failure has one
 * (failureKind reads it).
 */
export function call<K extends CommandName>(cmd: K, ...rest: ArgsParam<K>): Promise<ResultOf<K>> {
  const args = (rest[0] ?? {}) as object;
  const answer = internals
    ? internals.invoke(cmd, args)
    : previewBackend().then((p) => p.previewCall(cmd, args as Record<string, unknown>));
  return answer.catch(rethrowTyped) as Promise<ResultOf<K>>;
}

/** Subscribes to a backend event; resolves with the unsubscribe function. */
export function listen<E extends EventName>(
  event: E,
  handler: (e: BridgeEvent<Events[E]>) => void,
): Promise<() => void> {
  const h = handler as (e: BridgeEvent<unknown>) => void;
  if (internals) return internals.listen(event, h);
  return previewBackend().then((p) => p.previewListen(event, h));
}

/**
 * Subscribes for a screen's lifetime. The returned function unsubscribes at
 * once, or as soon as the subscription resolves when it has not yet; the
 * handler is never called after it.
 */
export function subscribe<E extends EventName>(
  event: E,
  handler: (payload: Events[E]) => void,
): () => void {
  let live = true;
  let undo: (() => void) | null = null;
  listen(event, (e) => {
    if (live) handler(e.payload);
  }).then(
    (unlisten) => {
      if (live) undo = unlisten;
      else unlisten();
    },
    () => undefined, // a failed subscription leaves the screen without that event
  );
  return () => {
    live = false;
    if (undo) {
      const u = undo;
      undo = null;
      u();
    }
  };
}

/** The current web view's zoom factor; inside the application only. */
export function setWebviewZoom(factor: number): Promise<void> {
  if (!internals) return Promise.resolve();
  return internals.setZoom(factor);
}

/** The native open dialog; outside the application there is none (null). */
export function openFileDialog(options: FileDialogOptions): Promise<string | string[] | null> {
  if (!internals) return Promise.resolve(null);
  return internals.openFileDialog(options);
}

/** The text a failure shows: the context (without a trailing mark), a full stop, the message. */
export function errorText(failure: unknown, context?: string): string {
  const message = failure instanceof Error ? failure.message : String(failure);
  if (context === undefined || context === "") return message;
  const head = context.replace(/[.:]\s*$/, "").trimEnd();
  return `${head}. ${message}`;
}

/** Shows a failed command as an error notice that stays until dismissed. */
export function showError(failure: unknown, context?: string): void {
  // A cancelled download answers "cancelled", which is no failure.
  if (failure === "cancelled") return;
  notify(errorText(failure, context), { kind: "error" });
}

/** The contexts the shell prefixes to failures. */
export const ERROR_CONTEXTS = {
  appearance: "Appearance not saved",
  routine: "Routine not run",
  mail: "Mail app not opened",
  auto: "Auto not changed",
  download: "Download failed",
  setup: "Setup did not finish",
  chatDelete: "Chat not deleted",
  chatRestore: "Chat not brought back",
  attach: "File not attached",
  chatRename: "Chat not renamed",
  chatExport: "Chat not exported",
  updates: "Could not check for updates",
} as const;
