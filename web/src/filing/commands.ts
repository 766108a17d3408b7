// The Inbox's records and commands as the Filing screen calls them.

export type SkipWord = "downloading" | "program" | "ours" | "folder" | "system_junk";

/** One entry of the Inbox folder, newest first in the listing. */
export interface InboxItem {
  name: string;
  bytes: number;
  modified_ms: number;
  /** Why the entry is never offered for filing; null for a document. */
  skip: SkipWord | null;
}

/** Where the AI would put one file: a folder, or a note saying why it stays. */
export interface FilingSuggestion {
  name: string;
  folder: string | null;
  confidence: number;
  note: string | null;
}

/** A filed file: its Inbox name, the folder and its name there. */
export interface Filed {
  name: string;
  folder: string;
  filed_as: string;
}

/** A trashed Inbox entry and its full path in the Trash. */
export interface Trashed {
  name: string;
  trashed_as: string;
}

declare module "../lib/commands" {
  interface Commands {
    inbox_list: { args: NoArgs; result: InboxItem[] };
    inbox_classify: { args: { name: string }; result: FilingSuggestion };
    inbox_file: { args: { name: string; folder: string }; result: Filed };
    inbox_unfile: { args: { filed: Filed }; result: null };
    inbox_trash: { args: { name: string }; result: Trashed };
    inbox_untrash: { args: { trashed: Trashed }; result: string };
    tovrin_reveal: { args: { rel: string }; result: null };
  }
}
