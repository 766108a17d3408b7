// The Chat page's context: the chat list and search, the open chat and its
// composer, and what the page can do with them.

import { createContext, useContext, type RefObject } from "react";
import type { ModelChoice } from "../lib/types";
import type { StaffMember } from "../lib/types";
import type { Attachment, PageMessage, Phase } from "./logic";
import type { ToolRequest } from "../tools/logic";

export interface ChatRow {
  id: string;
  title: string;
  agent_id: string | null;
  updated_ms: number;
}

export interface ChatHit extends ChatRow {
  snippet: string;
  hits: number;
  in_title: boolean;
}

export interface ContextUse {
  used: number;
  window: number;
}

export interface GateState {
  open: boolean;
}

export interface ChatContext {
  rows: ChatRow[];
  /** The chats being deleted, left out of the list and the search's hits. */
  deleting: ReadonlySet<string>;
  search: string;
  setSearch: (text: string) => void;
  /** Whether a search's answer is awaited (the search is held by its results). */
  searching: boolean;
  setSearching: (on: boolean) => void;
  searchRef: RefObject<HTMLInputElement | null>;
  chatId: string | null;

  messages: PageMessage[];
  phase: Phase;
  busy: boolean;
  starting: boolean;
  shownRun: string | null;
  /** The chat another run of this window is answering, while it runs. */
  otherChat: { id: string | null; title: string | null } | null;
  composer: string;
  setComposer: (text: string) => void;
  pending: Attachment[];
  editIndex: number | null;
  temporary: boolean;
  setTemporary: (on: boolean) => void;
  gate: GateState | null;
  closeGate: () => void;
  crisisIndex: number | null;
  closeCrisis: () => void;
  contextUse: ContextUse | null;
  choice: ModelChoice | null;
  /** Tool calls waiting for the household's answer on the chat shown, in arrival order. */
  toolRequests: ToolRequest[];
  /** How many calls wait on each listed chat that is not shown, by its id. */
  waitingIn: Readonly<Record<string, number>>;
  canRun: boolean;
  canTurnOn: boolean;

  send: (quick?: string) => void;
  stop: () => void;
  rerun: () => void;
  tryStronger: () => void;
  edit: (index: number) => void;
  cancelEdit: () => void;
  pickFiles: () => void;
  attachPaths: (paths: string[]) => void;
  removePending: (name: string) => void;
  removePictures: () => void;
  pasteFiles: (files: File[]) => void;

  newChat: (staff?: StaffMember | null) => void;
  openChat: (id: string) => void;
  deleteChat: (id: string, fromRow: boolean) => void;
  rename: () => void;
  exportChat: () => void;
  inApp: boolean;
}

export const ChatCtx = createContext<ChatContext | null>(null);

export function useChat(): ChatContext {
  const ctx = useContext(ChatCtx);
  if (!ctx) throw new Error("useChat outside the page root");
  return ctx;
}
