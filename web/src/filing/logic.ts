// What the sidebar and the drops need of the Inbox: the waiting count and
// its words, and the copy of dropped files into the Inbox. The Filing
// screen's own rules are in rows.ts.

import { call, errorText } from "../lib/bridge";
import type { InboxItem } from "./commands";

/** The window event sent after the Inbox changed or was listed again. */
export const FILING_CHANGED = "tovrin-filing-changed";

export function filingChanged(): void {
  window.dispatchEvent(new Event(FILING_CHANGED));
}

/** Inbox entries that wait to be filed. */
export function waitingCount(items: InboxItem[]): number {
  return items.filter((i) => i.skip === null).length;
}

export function waitingText(n: number): string {
  return n === 1 ? "1 file waits to be filed" : `${n} files wait to be filed`;
}

/** The last part of a path. */
export function baseName(path: string): string {
  const parts = path.split("/").filter((p) => p !== "");
  return parts[parts.length - 1] ?? path;
}

export interface InboxCopy {
  copied: string[];
  failed: string[];
  /** The names the copied files got in the Inbox. */
  names: string[];
}

/** Copies dropped files into the Inbox one after another and says what happened to each. */
export async function copyIntoInbox(
  paths: string[],
  add: (path: string) => Promise<string> = (path) => call("inbox_add", { path }),
): Promise<InboxCopy> {
  const out: InboxCopy = { copied: [], failed: [], names: [] };
  for (const path of paths) {
    const name = baseName(path);
    try {
      const got = await add(path);
      out.copied.push(got === name ? `Copied ${name} to your Inbox.` : `Copied ${name} to your Inbox as ${got}.`);
      out.names.push(got);
    } catch (err) {
      out.failed.push(`${name} was not copied. ${errorText(err)}`);
    }
  }
  if (out.names.length > 0) filingChanged();
  return out;
}
