// What a save sends of a chat: the messages after those the chat's last save
// from this page already holds (the same message objects, in order), with
// their count as `kept`; the whole chat when the page has not saved it yet.

import { call } from "../lib/bridge";
import type { ChatRow } from "./context";
import "./commands";

const lastSaved = new Map<string, readonly unknown[]>();

/** The part of `messages` a save of chat `id` sends. */
export function changedPart(id: string | null, messages: readonly unknown[]): { messages: unknown[]; kept?: number } {
  const base = id === null ? undefined : lastSaved.get(id);
  if (!base) return { messages: [...messages] };
  let kept = 0;
  while (kept < base.length && kept < messages.length && base[kept] === messages[kept]) kept++;
  return kept === 0 ? { messages: [...messages] } : { messages: messages.slice(kept), kept };
}

/** Chat `id` now holds `messages` as saved. */
export function savedAs(id: string, messages: readonly unknown[]): void {
  lastSaved.delete(id);
  lastSaved.set(id, messages);
  // The chats saved last are enough: another is sent whole once.
  for (const key of lastSaved.keys()) {
    if (lastSaved.size <= 4) break;
    lastSaved.delete(key);
  }
}

/** Saves chat `args.id` (a new chat when null) holding `messages`, sending what changed; its row. */
export async function saveChat(
  args: { id: string | null; title: string; agentId: string | null; conversation?: string },
  messages: readonly unknown[],
): Promise<ChatRow> {
  try {
    const row = await call("save_conversation", { ...args, ...changedPart(args.id, messages) });
    savedAs(row.id, messages);
    return row;
  } catch (err) {
    // What this page thought saved is in doubt: the next save sends the whole chat.
    if (args.id !== null) lastSaved.delete(args.id);
    throw err;
  }
}
