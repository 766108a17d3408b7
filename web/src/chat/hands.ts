// What the Chat page's actions are handed by the page root: the state as it
// is at each drawing, the setters and refs, and the record each turn keeps.

import type { MutableRefObject } from "react";
import type { EngineContext } from "../engine/context";
import type { HouseholdContext } from "../household/context";
import type { ModelChoice, StaffMember } from "../lib/types";
import type { SettingsContext } from "../settings/context";
import type { NavigationState } from "../lib/context";
import type { ChatRow, ContextUse, GateState } from "./context";
import type { ToolRequest } from "../tools/logic";
import type { Attachment, PageMessage, PageStep, Phase, ToolCall } from "./logic";

/**
 * Where a turn is: choosing the model and sending, its reply streaming, a
 * tool call of it waiting or running, its reply in and being saved, ended.
 */
export type TurnPhase = "send" | "stream" | "tools" | "save" | "finish";

/** One turn of the chat, from the send to its end. */
export interface RunRecord {
  run: string;
  epoch: number;
  /** The chat the turn was sent in: its id, or null until the first save of a new chat names it. */
  conversation: string | null;
  /** The conversation key the turn's command carries, fixed at the send. */
  key: string;
  phase: TurnPhase;
  history: PageMessage[];
  staff: string | null;
  text: string;
  reasoning: string;
  steps: PageStep[];
  tools: ToolCall[];
  toolsLive: ToolCall[];
  temporary: boolean;
  model: string | null;
}

type Setter<T> = (next: T | ((old: T) => T)) => void;
type Ref<T> = MutableRefObject<T>;

/** What the page root holds as it is now, written at each drawing. */
export interface ChatLive {
  household: HouseholdContext;
  engine: EngineContext;
  settings: SettingsContext;
  composer: string;
  pending: Attachment[];
  editIndex: number | null;
  temporary: boolean;
  chatId: string | null;
  choice: ModelChoice | null;
  announce: (text: string) => void;
  copyText: (text: string) => Promise<boolean>;
  nav: NavigationState["nav"];
  setChatId: NavigationState["setChatId"];
  newChat: (staff?: StaffMember | null) => void;
  reloadList: () => Promise<void>;
  /** Puts a saved chat's row in the list. */
  putRow: (row: ChatRow) => void;
}

/** The run this window is answering and the chat it belongs to, while it runs. */
export interface BusyRun {
  run: string;
  conversation: string | null;
}

/** The page root's setters and refs, handed over once. */
export interface ChatSettersAndRefs {
  live: Ref<ChatLive>;
  setDeleting: Setter<ReadonlySet<string>>;
  setMessages: Setter<PageMessage[]>;
  setPhase: Setter<Phase>;
  setBusy: Setter<boolean>;
  setStarting: Setter<boolean>;
  setBusyRun: Setter<BusyRun | null>;
  setShownRun: Setter<string | null>;
  setComposer: Setter<string>;
  setPending: Setter<Attachment[]>;
  setEditIndex: Setter<number | null>;
  setTemporary: Setter<boolean>;
  setGate: Setter<GateState | null>;
  setCrisis: Setter<{ epoch: number; index: number } | null>;
  setContextUse: Setter<ContextUse | null>;
  setChoice: Setter<ModelChoice | null>;
  setToolRequests: Setter<ToolRequest[]>;
  bumpEpoch: () => void;
  epochRef: Ref<number>;
  runs: Ref<Map<string, RunRecord>>;
  shownRunRef: Ref<string | null>;
  shownId: Ref<string | null>;
  rowsRef: Ref<ChatRow[]>;
  messagesRef: Ref<PageMessage[]>;
  busyRef: Ref<boolean>;
}

/** The reply has come back: the stream no longer draws. */
export const answered = (rec: RunRecord) => rec.phase === "save" || rec.phase === "finish";

/** The turn's own chat is the one shown: the one check before any write to the shown chat. */
export const turnShown = (h: ChatSettersAndRefs, rec: RunRecord) => rec.epoch === h.epochRef.current && h.shownRunRef.current === rec.run;
