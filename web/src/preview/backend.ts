// The browser preview's stand-in for the native side: one asynchronous
// function of (command, arguments) with a branch per command, a listener
// table for events, and demo state kept in memory until the page reloads.
// Nothing of it runs inside the application.
//
// Each group of commands lives in its own file and adds its branches with
// `addPreviewBranches` (index.ts loads them all); a command without a
// branch resolves to nothing.

import { kindedFailure, type FailureKind } from "../lib/failure";

export type PreviewArgs = Record<string, unknown>;
export type PreviewBranch = (args: PreviewArgs) => unknown;

type Handler = (e: { event: string; payload: unknown }) => void;

const branches = new Map<string, PreviewBranch>();
const listeners = new Map<string, Set<Handler>>();

export function addPreviewBranches(table: Record<string, PreviewBranch>): void {
  for (const [name, fn] of Object.entries(table)) branches.set(name, fn);
}

/** The branch a command has now, so a later group can wrap it. */
export function previewBranch(name: string): PreviewBranch | undefined {
  return branches.get(name);
}

export async function previewCall(cmd: string, args?: PreviewArgs | null): Promise<unknown> {
  const branch = branches.get(cmd);
  if (!branch) return undefined;
  return branch(args ?? {});
}

export function previewListen(event: string, handler: Handler): Promise<() => void> {
  let set = listeners.get(event);
  if (!set) {
    set = new Set();
    listeners.set(event, set);
  }
  set.add(handler);
  return Promise.resolve(() => {
    listeners.get(event)?.delete(handler);
  });
}

export function emit(event: string, payload: unknown): void {
  for (const handler of [...(listeners.get(event) ?? [])]) {
    try {
      handler({ event, payload });
    } catch (err) {
      console.error(err);
    }
  }
}

export const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** Fails a preview command the way the preview does: with an error object, carrying the kind the backend gives. */
export function fail(text: string, kind?: FailureKind): never {
  throw kind === undefined ? new Error(text) : kindedFailure(text, kind);
}

/** The address's query switches, read once when the page loads. */
function readSwitches(): Record<string, string> {
  const out: Record<string, string> = {};
  try {
    new URLSearchParams(window.location.search).forEach((value, key) => {
      out[key] = value;
    });
  } catch {
    // no address: no switches
  }
  return out;
}

export const switches: Readonly<Record<string, string>> = readSwitches();
export const switchOn = (name: string) => switches[name] === "1";
