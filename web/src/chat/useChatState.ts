// The Chat page's state, held by the page root: the chat list and search,
// the open chat's messages, the run in progress, the composer and the
// pending attachments. What the household's actions do (the send loop with
// its run records and events, regenerate, opening a chat, the attachments,
// delete with Undo, rename, export, search) comes with its own script at the
// first of them (./chatActions); this hook hands it the state's setters and
// refs in one object.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import "./commands";
import { call, inApp, subscribe } from "../lib/bridge";
import { notify } from "../lib/notices";
import type { EngineContext } from "../engine/context";
import type { HouseholdContext } from "../household/context";
import type { ModelChoice, StaffMember } from "../lib/types";
import { registerFallbackDrop } from "../lib/unsaved";
import type { SettingsContext } from "../settings/context";
import type { NavigationState } from "../lib/context";
import type { ChatContext, ChatRow, ContextUse, GateState } from "./context";
import "../tools/commands";
import type { ToolRequest } from "../tools/logic";
import type { Attachment, PageMessage, Phase } from "./logic";
import type { ChatActions, ChatSettersAndRefs, ChatLive, RunRecord } from "./chatActions";
import type { BusyRun } from "./hands";
import { onDemandModule } from "../lib/lazy";
import { withRow } from "./listRows";

// The actions' script (the send path's rules with it), fetched at the
// household's first action. A run's events reach it only after its turn has
// fetched it: before that no run of this window exists.
let actionsHere: typeof import("./chatActions") | undefined;
const actionsScript = onDemandModule(() => import("./chatActions").then((m) => (actionsHere = m)));
/** Fetches the actions once; false (with a notice) when their script did not load. */
async function actionsReady(): Promise<boolean> {
  if (actionsHere) return true;
  try {
    await actionsScript();
    return true;
  } catch (e) {
    console.error(e);
    notify("This part of Tovrin did not load. Try again.", { kind: "error" });
    return false;
  }
}

// The tool servers' titles for the steps, asked at start in the application.
const toolTitles = onDemandModule(() => import("./toolTitles"));

const LATER = [
  "openChat", "send", "stop", "rerun", "tryStronger", "edit", "cancelEdit", "attachPaths", "pickFiles", "removePending", "removePictures",
  "pasteFiles", "deleteChat", "rename", "exportChat",
] as const;
type Later = { [K in (typeof LATER)[number]]: (...args: Parameters<ChatActions[K]>) => void };
/** The events the actions take: the runs' stream and steps, and the approval cards of every run. */
const EVENTS = ["chat-token", "chat-reasoning", "chat-step", "tool-request", "tool-start", "tool-result"] as const;

export interface ChatDeps {
  places: NavigationState;
  household: HouseholdContext;
  engine: EngineContext;
  settings: SettingsContext;
  announce: (text: string) => void;
  copyText: (text: string) => Promise<boolean>;
}

export function useChatState(deps: ChatDeps): ChatContext {
  const { places, household, engine, settings, announce, copyText } = deps;
  const { chatId, setChatId, setConvos, nav, toMessageBox } = places;

  // ---- the chat list ----
  const [rows, setRows] = useState<ChatRow[]>([]);
  const [deleting, setDeleting] = useState<ReadonlySet<string>>(new Set());
  const [search, setSearch] = useState("");
  const [searching, setSearching] = useState(false);

  // ---- the open chat ----
  const [messages, setMessages] = useState<PageMessage[]>([]);
  const [phase, setPhase] = useState<Phase>("done");
  const [busy, setBusy] = useState(false);
  const [starting, setStarting] = useState(false);
  const [busyRun, setBusyRun] = useState<BusyRun | null>(null);
  const [shownRun, setShownRun] = useState<string | null>(null);
  const [composer, setComposer] = useState("");
  const [pending, setPending] = useState<Attachment[]>([]);
  const [editIndex, setEditIndex] = useState<number | null>(null);
  const [temporary, setTemporary] = useState(false);
  const [gate, setGate] = useState<GateState | null>(null);
  const [crisis, setCrisis] = useState<{ epoch: number; index: number } | null>(null);
  const [contextUse, setContextUse] = useState<ContextUse | null>(null);
  const [epoch, setEpoch] = useState(0);
  const [choice, setChoice] = useState<ModelChoice | null>(null);
  // The approval cards waiting for an answer, in arrival order.
  const [toolRequests, setToolRequests] = useState<ToolRequest[]>([]);

  const epochRef = useRef(0);
  const runs = useRef(new Map<string, RunRecord>());
  const shownRunRef = useRef<string | null>(null);
  const shownId = useRef<string | null>(null);
  const rowsRef = useRef(rows);
  rowsRef.current = rows;
  const messagesRef = useRef(messages);
  messagesRef.current = messages;
  const busyRef = useRef(false);
  busyRef.current = busy;

  const reloadList = useCallback(async () => {
    try {
      const list = await call("list_conversations");
      const next = Array.isArray(list) ? list : [];
      setRows(next);
      setConvos(next);
    } catch {
      /* keeps the last list */
    }
  }, [setConvos]);

  // The list is read once, at start; a save or rename puts its one row in.
  useEffect(() => {
    void reloadList();
  }, [reloadList]);

  const putRow = useCallback(
    (row: ChatRow) => {
      const next = withRow(rowsRef.current, row);
      rowsRef.current = next;
      setRows(next);
      setConvos(next);
    },
    [setConvos],
  );

  // What the actions read as it is now.
  const live = useRef<ChatLive>(null!);

  // ---- new chat ----
  const bumpEpoch = () => {
    epochRef.current += 1;
    setEpoch(epochRef.current);
    shownRunRef.current = null;
    setShownRun(null);
  };

  const newChat = useCallback(
    (staff?: StaffMember | null) => {
      bumpEpoch();
      shownId.current = null;
      setMessages([]);
      setPending([]);
      setEditIndex(null);
      setTemporary(false);
      setGate(null);
      setContextUse(null);
      setPhase("done");
      setChatId(null);
      const hh = live.current.household;
      if (staff) hh.selectAgent(staff);
      else if (staff === null) hh.leaveAgent("button");
      toMessageBox();
    },
    [setChatId, toMessageBox],
  );

  live.current = { household, engine, settings, composer, pending, editIndex, temporary, chatId, choice, announce, copyText, nav, setChatId, newChat, reloadList, putRow };

  // ---- the actions, each run once their script is here ----
  const settersAndRefs = useRef<ChatSettersAndRefs | null>(null);
  settersAndRefs.current ??= {
    live, setDeleting, setMessages, setPhase, setBusy, setStarting, setBusyRun, setShownRun, setComposer, setPending,
    setEditIndex, setTemporary, setGate, setCrisis, setContextUse, setChoice, bumpEpoch, epochRef, runs, shownRunRef, shownId, rowsRef,
    messagesRef, busyRef, setToolRequests,
  };
  const acts = useRef<ChatActions | null>(null);
  const actions = () => (acts.current ??= actionsHere!.chatActions(settersAndRefs.current!));
  const later = useMemo(() => {
    const run =
      (name: (typeof LATER)[number]) =>
      (...args: unknown[]) => {
        const go = () => void (actions()[name] as (...a: unknown[]) => unknown)(...args);
        if (actionsHere) go();
        else void actionsReady().then((ok) => ok && go());
      };
    return Object.fromEntries(LATER.map((name) => [name, run(name)])) as Later;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // Back and forward move the chat id; the page follows.
  useEffect(() => {
    if (chatId === shownId.current) return;
    if (chatId === null) newChat(undefined);
    else later.openChat(chatId);
  }, [chatId, newChat, later]);

  // ---- events: the approval cards of every run; the runs this window started ----
  useEffect(() => {
    if (inApp) void toolTitles().then((t) => t.loadPresetTitles(), () => undefined);
  }, []);

  // An approval card can come before any action: it fetches the actions,
  // and the events meanwhile wait for them in order. No run of this window
  // exists before the actions are here, so until then the stream has no one
  // to draw for.
  useEffect(() => {
    const waiting: [(typeof EVENTS)[number], unknown][] = [];
    let fetching = false;
    const stops = EVENTS.map((event) =>
      subscribe(event, (p) => {
        if (actionsHere && waiting.length === 0) return actions().runEvent(event, p as never);
        if (waiting.length === 0 && !event.startsWith("tool-")) return;
        waiting.push([event, p]);
        if (fetching) return;
        fetching = true;
        void actionsReady().then((ok) => {
          fetching = false;
          if (ok) for (const [e, q] of waiting.splice(0)) actions().runEvent(e, q as never);
        });
      }),
    );
    return () => stops.forEach((s) => s());
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => registerFallbackDrop((paths) => later.attachPaths(paths)), [later]);

  // ---- menu items and keys ----
  const searchRef = useRef<HTMLInputElement | null>(null);
  useEffect(() => {
    const stop = subscribe("menu", (id) => {
      if (id === "export") later.exportChat();
      else if (id === "delete-chat" && shownId.current) later.deleteChat(shownId.current, false);
    });
    const onKey = (e: KeyboardEvent) => {
      const field = e.target instanceof HTMLElement && (e.target.tagName === "INPUT" || e.target.tagName === "TEXTAREA" || e.target.isContentEditable);
      const cmd = e.metaKey || (e.ctrlKey && !field);
      if (cmd && !e.altKey && !e.shiftKey && e.key.toLowerCase() === "f") {
        e.preventDefault();
        nav.setPage("chat");
        requestAnimationFrame(() => searchRef.current?.focus());
        return;
      }
      // A reply to copy comes from the actions (a chat shown with messages has fetched them).
      if ((e.metaKey || e.ctrlKey) && e.shiftKey && !e.altKey && e.key.toLowerCase() === "c") acts.current?.copyLastReply(e);
    };
    window.addEventListener("keydown", onKey);
    return () => {
      stop();
      window.removeEventListener("keydown", onKey);
    };
  }, [later, nav]);

  // A new list only when a row changes: the search runs again for it.
  const shownRows = useMemo(() => rows.filter((r) => !deleting.has(r.id)), [rows, deleting]);
  const canRun = engine.live;
  const canTurnOn = !canRun && engine.models.length > 0 && engine.status.state !== "starting";
  const otherChat = busyRun && busyRun.run !== shownRun ? busyRun : null;
  // A request waits on the chat its run was sent in: while another chat is
  // shown it is counted on that chat's row (a chat not yet in the list shows
  // it on whichever chat is shown).
  const waitingRow = otherChat?.conversation && rows.some((r) => r.id === otherChat.conversation) ? otherChat.conversation : null;
  const shownRequests = waitingRow ? toolRequests.filter((r) => r.run !== otherChat!.run) : toolRequests;
  const waitingIn = waitingRow ? { [waitingRow]: toolRequests.length - shownRequests.length } : {};

  return useMemo<ChatContext>(
    () => ({
      rows: shownRows,
      deleting,
      search,
      setSearch,
      searching,
      setSearching,
      searchRef,
      chatId,
      messages,
      phase,
      busy,
      starting,
      shownRun,
      otherChat: otherChat
        ? { id: otherChat.conversation, title: otherChat.conversation ? (rows.find((r) => r.id === otherChat.conversation)?.title ?? null) : null }
        : null,
      composer,
      setComposer,
      pending,
      editIndex,
      temporary,
      setTemporary,
      gate,
      closeGate: () => setGate(null),
      crisisIndex: crisis && crisis.epoch === epoch ? crisis.index : null,
      closeCrisis: () => setCrisis(null),
      contextUse,
      choice,
      toolRequests: shownRequests,
      waitingIn,
      canRun,
      canTurnOn,
      // The actions, each run once their script is here.
      ...later,
      newChat,
      inApp,
    }),
    [shownRows, deleting, search, searching, chatId, messages, phase, busy, starting, shownRun, otherChat?.run, otherChat?.conversation, composer, pending, editIndex,
      temporary, gate, crisis, epoch, contextUse, choice, toolRequests, waitingRow, canRun, canTurnOn, later, newChat],
  );
}
