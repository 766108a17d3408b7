// The chat page's commands, added to the page's command table.

import type { ChatHit, ChatRow } from "./context";
import type { Attachment } from "./logic";

declare module "../lib/commands" {
  interface Commands {
    load_conversation: { args: { id: string }; result: ChatRow & { messages: unknown[] } };
    save_conversation: {
      // `conversation`: the key the chat's messages were sent with. With
      // `kept`, `messages` follow the saved chat's first `kept` messages.
      args: { id: string | null; title: string; agentId: string | null; messages: unknown[]; kept?: number; conversation?: string };
      result: ChatRow;
    };
    rename_conversation: { args: { id: string; title: string }; result: ChatRow };
    delete_conversation: { args: { id: string }; result: null };
    restore_conversation: { args: { conversation: unknown }; result: null };
    // The hits from `offset` (0 unless told) on, a page of them, and how many there are in all.
    search_conversations: { args: { query: string; offset?: number }; result: { hits: ChatHit[]; total: number } };
    // `not_shown`: the sentence saying where the file went when the file manager could not show it.
    export_conversation: { args: { id: string }; result: { path: string; not_shown: string | null } | undefined };
    read_attachment: { args: { path: string }; result: Attachment };
    remember: { args: { text: string }; result: unknown };
    tool_put_back: { args: { key: string }; result: unknown };
  }
}

export {};
