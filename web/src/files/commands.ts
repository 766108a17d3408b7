// The household file commands the file screens call, added to the command
// table, and the records they answer.

import type {} from "../lib/commands";

export type { FileRow } from "../lib/commands";

/** One kept version of a household file. */
export interface VersionRow {
  stamp_ms: number;
  bytes: number;
  first_line: string;
}

export interface ImagesDescribed {
  done: number;
  total: number;
  name: string;
  finished: boolean;
}

declare module "../lib/commands" {
  interface Commands {
    tovrin_delete: { args: { rel: string }; result: null };
    tovrin_reveal: { args: { rel: string }; result: null };
    tovrin_history: { args: { rel: string }; result: VersionRow[] };
    tovrin_history_read: { args: { rel: string; stampMs: number }; result: string };
    tovrin_history_restore: { args: { rel: string; stampMs: number }; result: string };
  }
  interface Events {
    "images-described": ImagesDescribed;
  }
}

/** The refusal of a save over a file that changed since the editor read it, word for word as the backend sends it. */
export const CHANGED_SINCE_OPENED =
  "This file changed after you opened it, so Tovrin did not save over it. Your typing is still in the box. Reload replaces your typing with the file as it is now, so copy what you want to keep first.";
