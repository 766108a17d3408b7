// The Chat page's state, held by the page root: the chat list and search,
// the open chat's messages, the send loop with its run records and events,
// stop, regenerate, retry and edit, the composer and the pending
// attachments, delete with Undo, rename and export.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import "./commands";
import { call, errorText, ERROR_CONTEXTS, inApp, openFileDialog, showError, subscribe } from "../lib/bridge";
import { displayName } from "../engine/useEngineState";
import type { EngineContext } from "../engine/context";
import type { HouseholdContext } from "../household/context";
import { staffShown } from "../household/panel";
import { addTurn, endTurn } from "../household/runs";
import { notify, promptDialog } from "../lib/notices";
import type { EngineStatus, ModelChoice, Settings, StaffMember } from "../lib/types";
import { registerFallbackDrop } from "../lib/unsaved";
import type { SettingsContext } from "../settings/context";
import type { NavigationState } from "../lib/context";
import type { ChatContext, ChatRow, ChatHit, ContextUse, GateState } from "./context";
import "../tools/commands";
import { addRequest, readToolRequest, removeRequest, type ToolRequest } from "../tools/logic";
import type { Attachment, ModelChoiceInput, PageMessage, PageStep, Phase, ReplyRecord, ToolCall } from "./logic";
import { onDemandModule } from "../lib/lazy";

// The send path's rules (the model choice, the messages sent and kept, the
// steps, the pasted-file rules) arrive with their own script at the
// household's first send or attachment. A run's events reach them only
// after its turn has fetched them.
const chatRules = onDemandModule(() => import("./logic"));
let R!: Awaited<ReturnType<typeof chatRules>>;
let rulesHere = false;
/** Fetches the rules once; false (with a notice) when their script did not load. */
async function rulesReady(): Promise<boolean> {
  if (rulesHere) return true;
  try {
    R = await chatRules();
    rulesHere = true;
    return true;
  } catch (e) {
    console.error(e);
    notify("This part of Tovrin did not load. Try again.", { kind: "error" });
    return false;
  }
}

export const SEARCH_DELAY_MS = 150;
const DELETE_NOTICE_MS = 10_000;
const FLUSH_FALLBACK_MS = 16;
export const ATTACH_EXTENSIONS = ["pdf", "txt", "md", "csv", "json", "log", "png", "jpg", "jpeg", "webp", "gif", "heic", "heif"];

interface RunRecord {
  run: string;
  epoch: number;
  /** The conversation's id at the start (null for a chat not saved yet). */
  conversation: string | null;
  history: PageMessage[];
  staff: string | null;
  text: string;
  reasoning: string;
  steps: PageStep[];
  tools: ToolCall[];
  toolsLive: ToolCall[];
  temporary: boolean;
  model: string | null;
  /** The reply has come back; the stream no longer draws. */
  finished: boolean;
}

interface ComposerState {
  text: string;
  pending: Attachment[];
  editIndex: number | null;
}

/** The ready-made tool servers' titles by server name, once preset_list has answered. */
const presetTitles = new Map<string, string>();
let presetTitlesAsked = false;

/** Asks once for the ready-made servers' titles; a failure leaves the names. */
export function loadPresetTitles(): Promise<void> {
  if (presetTitlesAsked) return Promise.resolve();
  presetTitlesAsked = true;
  return call("preset_list").then(
    (rows) => {
      for (const row of Array.isArray(rows) ? rows : [])
        if (typeof row?.id === "string" && typeof row.title === "string" && row.title !== "") presetTitles.set(row.id, row.title);
    },
    () => {
      presetTitlesAsked = false;
    },
  );
}

/** The tool server's title for tool steps; the server's name until the tool servers' titles are known. */
export function toolServerTitle(server: string): string {
  return presetTitles.get(server) ?? server;
}

/** An export whose file was written but could not be shown: the backend's failure begins so. */
const exportedNotShown = (failure: unknown) => errorText(failure).startsWith("Chat exported to ");
const firstLine = (text: string) => (text.split("\n").find((l) => l.trim() !== "") ?? text).trim();
const memberModel = (agent: StaffMember | null): string | null => (typeof agent?.model === "string" && agent.model !== "" ? agent.model : null);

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
  const [hits, setHits] = useState<ChatHit[]>([]);
  const [searching, setSearching] = useState(false);

  // ---- the open chat ----
  const [messages, setMessages] = useState<PageMessage[]>([]);
  const [phase, setPhase] = useState<Phase>("done");
  const [busy, setBusy] = useState(false);
  const [starting, setStarting] = useState(false);
  const [busyRun, setBusyRun] = useState<{ run: string; conversation: string | null } | null>(null);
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
  const counter = useRef(0);
  const shownId = useRef<string | null>(null);
  const rowsRef = useRef(rows);
  rowsRef.current = rows;
  const messagesRef = useRef(messages);
  messagesRef.current = messages;
  const deletedIds = useRef(new Set<string>());
  const toolArgs = useRef(new Map<string, unknown>());
  const goBack = useRef<string | null>(null);
  const lastModel = useRef<string | null>(null);
  const stronger = useRef<string | null>(null);
  const lastRanStronger = useRef(false);
  const crisisAnnounced = useRef(false);
  const pasteCounter = useRef(0);
  const busyRef = useRef(false);
  busyRef.current = busy;

  const live = useRef({ household, engine, settings, composer, pending, editIndex, temporary, chatId });
  live.current = { household, engine, settings, composer, pending, editIndex, temporary, chatId };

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

  useEffect(() => {
    void reloadList();
  }, [reloadList]);

  // ---- search: 150 ms after the last change, older answers ignored ----
  const searchSeq = useRef(0);
  useEffect(() => {
    const q = search.trim();
    const seq = ++searchSeq.current;
    if (q === "") {
      setHits([]);
      setSearching(false);
      return;
    }
    setSearching(true);
    const timer = setTimeout(() => {
      call("search_conversations", { query: q })
        .then(
          (found) => {
            if (seq === searchSeq.current) setHits(Array.isArray(found) ? found : []);
          },
          () => {
            if (seq === searchSeq.current) setHits([]);
          },
        )
        .finally(() => {
          if (seq === searchSeq.current) setSearching(false);
        });
    }, SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [search, rows]);

  // ---- streaming into the shown message, at most once per frame ----
  const frame = useRef<{ raf: number | null; timer: ReturnType<typeof setTimeout> | null }>({ raf: null, timer: null });
  /** Drops a frame still to come: nothing the stream left may be drawn over the finished answer. */
  const cancelFlush = useCallback(() => {
    const f = frame.current;
    if (f.raf !== null && typeof cancelAnimationFrame === "function") cancelAnimationFrame(f.raf);
    if (f.timer !== null) clearTimeout(f.timer);
    f.raf = null;
    f.timer = null;
  }, []);
  const flush = useCallback(() => {
    cancelFlush();
    const run = shownRunRef.current;
    const rec = run ? runs.current.get(run) : undefined;
    if (!rec || rec.finished || rec.epoch !== epochRef.current) return;
    setMessages((ms) => {
      const last = ms[ms.length - 1];
      if (!last || last.role !== "assistant") return ms;
      const next: PageMessage = { ...last, content: rec.text, steps: rec.steps };
      if (rec.reasoning) next.reasoning = rec.reasoning;
      if (rec.toolsLive.length > 0) next.toolsLive = rec.toolsLive;
      return [...ms.slice(0, -1), next];
    });
    setPhase(rec.text !== "" ? "writing" : "waiting");
  }, [cancelFlush]);
  const scheduleFlush = useCallback(() => {
    const f = frame.current;
    if (f.raf !== null || f.timer !== null) return;
    if (typeof requestAnimationFrame === "function" && typeof document !== "undefined" && document.visibilityState !== "hidden") {
      f.raf = requestAnimationFrame(flush);
    } else {
      f.timer = setTimeout(flush, FLUSH_FALLBACK_MS);
    }
  }, [flush]);
  const isShown = (rec: RunRecord) => rec.epoch === epochRef.current && shownRunRef.current === rec.run;

  // ---- events of the runs this window started ----
  useEffect(() => {
    if (inApp) void loadPresetTitles();
  }, []);

  useEffect(() => {
    const mergeInto = (rec: RunRecord, step: PageStep) => {
      rec.steps = R.mergeSteps(rec.steps, [step]);
      if (isShown(rec)) scheduleFlush();
    };
    const stops = [
      subscribe("chat-token", (p) => {
        const rec = p?.run ? runs.current.get(p.run) : undefined;
        if (!rec) return;
        if (rec.text === "") rec.steps = R.mergeSteps(rec.steps, [{ key: "write", text: "Writing the answer", state: "running" }]);
        rec.text += p.text;
        if (isShown(rec)) scheduleFlush();
      }),
      subscribe("chat-reasoning", (p) => {
        const rec = p?.run ? runs.current.get(p.run) : undefined;
        if (!rec) return;
        rec.reasoning += p.text;
        if (isShown(rec)) scheduleFlush();
      }),
      subscribe("chat-step", (p) => {
        const rec = p?.run ? runs.current.get(p.run) : undefined;
        if (!rec) return;
        mergeInto(rec, R.pageStep(p));
        if (isShown(rec)) announce(rec.steps.map((s) => s.text).join(". "));
      }),
      subscribe("tool-request", (p) => {
        const id = String(p.id ?? "");
        toolArgs.current.set(id, p.arguments);
        const request = readToolRequest(p);
        if (request) setToolRequests((list) => addRequest(list, request));
        const rec = typeof p.run === "string" ? runs.current.get(p.run) : undefined;
        if (!rec) return;
        mergeInto(rec, { key: `tool:${id}`, text: R.toolStepText("waiting", toolServerTitle(String(p.server ?? ""))), state: "running" });
      }),
      subscribe("tool-start", (p) => {
        const id = String(p.id ?? "");
        if (p.arguments !== undefined) toolArgs.current.set(id, p.arguments);
        const rec = typeof p.run === "string" ? runs.current.get(p.run) : undefined;
        if (!rec) return;
        const server = String(p.server ?? "");
        rec.toolsLive = [
          ...rec.toolsLive,
          { id, server, tool: String(p.tool ?? ""), ok: false, result: "", arguments: toolArgs.current.get(id) ?? null, put_back: null },
        ];
        mergeInto(rec, { key: `tool:${id}`, text: R.toolStepText("running", toolServerTitle(server)), state: "running" });
      }),
      subscribe("tool-result", (p) => {
        const id = String(p.id ?? "");
        setToolRequests((list) => removeRequest(list, id));
        const rec = typeof p.run === "string" ? runs.current.get(p.run) : undefined;
        if (!rec) return;
        const callRec: ToolCall = {
          id,
          server: String(p.server ?? ""),
          tool: String(p.tool ?? ""),
          ok: p.ok === true,
          result: String(p.result ?? ""),
          arguments: toolArgs.current.get(id) ?? null,
          put_back: typeof p.put_back === "string" ? p.put_back : null,
        };
        rec.tools = [...rec.tools, callRec];
        rec.toolsLive = rec.toolsLive.filter((t) => t.id !== id);
        mergeInto(rec, R.toolStep(callRec, toolServerTitle(callRec.server)));
      }),
    ];
    return () => stops.forEach((s) => s());
  }, [announce, scheduleFlush]);

  // ---- new chat and opening a chat ----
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

  const openChat = useCallback(
    async (id: string) => {
      let loaded: { id: string; agent_id: string | null; messages: unknown[] };
      try {
        loaded = (await call("load_conversation", { id })) as typeof loaded;
      } catch {
        return;
      }
      bumpEpoch();
      const running = [...runs.current.values()].find((r) => r.conversation === id);
      if (running) {
        running.epoch = epochRef.current;
        shownRunRef.current = running.run;
        setShownRun(running.run);
        setMessages([
          ...running.history,
          { role: "assistant", content: running.text, steps: running.steps, ...(running.reasoning ? { reasoning: running.reasoning } : {}) },
        ]);
        setPhase(running.text ? "writing" : "waiting");
      } else {
        const stored = (Array.isArray(loaded?.messages) ? loaded.messages : []) as PageMessage[];
        setMessages(stored.filter((m) => !m.error));
        setPhase("done");
      }
      setPending([]);
      setEditIndex(null);
      setGate(null);
      setTemporary(false);
      setContextUse(null);
      const hh = live.current.household;
      const agent = loaded.agent_id ? hh.agents.find((a) => a.id === loaded.agent_id) : undefined;
      if (agent) hh.selectAgent(agent);
      else hh.leaveAgent("button");
      shownId.current = id;
      setChatId(id);
      nav.setPage("chat");
    },
    [setChatId, nav],
  );

  // Back and forward move the chat id; the page follows.
  useEffect(() => {
    if (chatId === shownId.current) return;
    if (chatId === null) newChat(undefined);
    else void openChat(chatId);
  }, [chatId, newChat, openChat]);

  // ---- the model choice and the run ----
  const choiceInput = async (pictures: boolean): Promise<ModelChoiceInput> => {
    const { engine: eng, settings: st, household: hh } = live.current;
    let auto: ModelChoice | null = null;
    try {
      auto = (await call("auto_status")) ?? null;
    } catch {
      auto = null;
    }
    setChoice(auto);
    // The model settings as they are now, whichever screen changed them last.
    let fresh: Settings | null = st.settings;
    try {
      fresh = (await call("get_settings")) ?? st.settings;
    } catch {
      fresh = st.settings;
    }
    const fitsNow: Record<string, boolean> = {};
    for (const m of auto?.models ?? []) fitsNow[m.file] = m.fits_now;
    return {
      status: eng.status,
      installed: eng.installed,
      memberModel: memberModel(hh.activeAgent),
      autoModel: auto?.chat_model ?? null,
      lastModel: lastModel.current,
      stronger: stronger.current,
      pictures,
      auto: (fresh?.model_mode ?? "auto") === "auto",
      autoSwitch: fresh?.auto_switch ?? true,
      fitsNow,
      goBack: goBack.current,
      lastRanStronger: lastRanStronger.current,
      title: (f) => displayName(f, eng.catalog, eng.installed),
    };
  };

  const startEngine = async (file: string): Promise<string | null> => {
    try {
      const st: EngineStatus = await call("engine_start", { modelFile: file });
      if (st) live.current.engine.setStatus(st);
      if (st?.state === "running") return null;
      return st?.state === "failed" ? st.message : "The AI did not report that it is running.";
    } catch (err) {
      return errorText(err);
    }
  };

  const restoreComposer = (saved: ComposerState | null, history: PageMessage[]): boolean => {
    if (saved && (saved.text !== "" || saved.pending.length > 0)) {
      setComposer(saved.text);
      setPending(saved.pending);
      setEditIndex(saved.editIndex);
      return true;
    }
    const lastUser = [...history].reverse().find((m) => m.role === "user");
    if (lastUser) {
      setComposer(lastUser.content);
      return true;
    }
    return false;
  };

  /** `before` is what the chat showed before a send; a send that goes nowhere shows it again. */
  const runTurn = async (history: PageMessage[], saved: ComposerState | null, before: PageMessage[] = history) => {
    if (!rulesHere && !(await rulesReady())) return;
    const { household: hh, settings: st, engine: eng } = live.current;
    const agent = hh.activeAgent;
    busyRef.current = true;
    counter.current += 1;
    const run = `run-${counter.current}`;
    const conversation = shownId.current;
    const rec: RunRecord = {
      run,
      epoch: epochRef.current,
      conversation,
      history,
      staff: agent?.id ?? null,
      text: "",
      reasoning: "",
      steps: [],
      tools: [],
      toolsLive: [],
      temporary: live.current.temporary,
      model: null,
      finished: false,
    };
    runs.current.set(run, rec);
    shownRunRef.current = run;
    setShownRun(run);
    addTurn({ run, staff: rec.staff, routine: null, conversation });
    const newest = history[history.length - 1];
    if (newest?.role === "user" && R.crisisMatch(newest.content)) {
      setCrisis({ epoch: epochRef.current, index: history.length - 1 });
      if (!crisisAnnounced.current) {
        crisisAnnounced.current = true;
        announce("Talk to someone. Help is listed above the reply.");
      }
    }
    announce(agent ? `${agent.name} is replying` : "Tovrin is replying");
    const stopped = eng.status.state === "stopped" || eng.status.state === "failed";
    if (stopped) {
      rec.steps = [{ key: "start", text: "Starting the AI", state: "running" }];
      setStarting(true);
      setBusy(true);
      setBusyRun({ run, conversation });
    }
    setMessages([...history, { role: "assistant", content: "", steps: rec.steps }]);
    setPhase("waiting");
    let outcome: "done" | "stopped" | null = null;
    const giveUp = (notice: string | null) => {
      // The message goes back to the box, so it leaves the list; a regenerate keeps the list.
      if (isShown(rec)) setMessages(saved ? before : history);
      setPhase("done");
      const restored = restoreComposer(saved, history);
      if (notice) notify(notice + (restored && notice.startsWith("The AI did not start.") ? " Your message is still in the box." : ""), { ttlMs: null, kind: "error" });
    };
    try {
      const decision = R.chooseModel(await choiceInput(R.hasPictures(newest)));
      if (decision.action === "gate") {
        setGate({ open: true });
        giveUp(null);
        return;
      }
      if (decision.action === "notice") {
        giveUp(null);
        notify(decision.text, { ttlMs: null });
        return;
      }
      if (decision.action === "none") {
        giveUp(null);
        return;
      }
      if (decision.start && decision.model) {
        setStarting(true);
        setBusy(true);
        setBusyRun({ run, conversation });
        if (!rec.steps.some((s) => s.key === "start")) {
          rec.steps = R.mergeSteps(rec.steps, [{ key: "start", text: "Starting the AI", state: "running" }]);
          if (isShown(rec)) scheduleFlush();
        }
        const failure = await startEngine(decision.model);
        if (failure !== null) {
          giveUp(`The AI did not start. ${firstLine(failure)}`);
          return;
        }
      }
      if (decision.notice) notify(decision.notice);
      goBack.current = decision.goBack;
      lastRanStronger.current = stronger.current !== null && decision.model === stronger.current;
      stronger.current = null;
      if (decision.model && eng.status.state !== "running_remote") lastModel.current = decision.model;
      rec.model = decision.model;
      setBusy(true);
      setBusyRun({ run, conversation });
      setStarting(false);
      if (rec.steps.some((s) => s.key === "start")) {
        rec.steps = R.mergeSteps(rec.steps, [{ key: "start", text: "Started the AI", state: "done" }]);
      }
      if (isShown(rec)) flush();
      const sent = R.backendMessages(history, decision.canSee, st.settings?.mcp_enabled ?? false);
      const key = conversation ?? `new-${rec.epoch}`;
      const reply: ReplyRecord = agent
        ? ((await call("agent_chat", { agentId: agent.id, messages: sent as never, conversation: key, run })) as unknown as ReplyRecord)
        : ((await call("chat", {
            messages: sent as never,
            staff: staffShown(hh.agents, hh.member).map((a) => a.id),
            conversation: key,
            run,
          })) as unknown as ReplyRecord);
      // The answer is in: a frame still to come must not draw the stream over it.
      rec.finished = true;
      cancelFlush();
      const tools = reply.tools && reply.tools.length > 0 ? reply.tools : rec.tools;
      let steps = R.mergeSteps(rec.steps, (reply.steps ?? []).map(R.pageStep));
      steps = R.mergeSteps(steps, tools.map((t) => R.toolStep(t, toolServerTitle(t.server))));
      if (reply.cancelled) steps = R.endSteps(steps, "stopped");
      else steps = steps.map((s) => (s.key === "write" ? { ...s, text: "Wrote the answer", state: "done" } : s));
      outcome = reply.cancelled ? "stopped" : "done";
      const asked = reply.asked_staff ? (hh.agents.find((a) => a.id === reply.asked_staff)?.name ?? reply.asked_staff) : null;
      const answer = R.assistantMessage(reply, steps, tools, rec.model, asked);
      const full = [...history, answer];
      const firstUser = history.find((m) => m.role === "user");
      // A saved chat keeps the title it has in the list (a rename survives the next reply).
      const listed = rec.conversation ? rowsRef.current.find((r) => r.id === rec.conversation) : undefined;
      const title = listed ? listed.title : (firstUser?.content ?? "New chat");
      if (rec.epoch !== epochRef.current) {
        const gone = rec.conversation !== null && deletedIds.current.has(rec.conversation);
        if (!rec.temporary && !gone) {
          try {
            await call("save_conversation", { id: rec.conversation, title, agentId: rec.staff, messages: full as never });
          } catch (err) {
            showError(err, "Chat not saved");
          }
        }
        void reloadList();
      } else {
        setMessages(full);
        setPhase("done");
        announce(reply.reply);
        if (typeof reply.prompt_tokens === "number") {
          let window: number | null = null;
          try {
            window = await call("context_window");
          } catch {
            window = null;
          }
          const w = window ?? (st.settings?.context_length || 4096);
          setContextUse({ used: reply.prompt_tokens + (reply.completion_tokens ?? 0), window: w });
        }
        if (!rec.temporary) {
          try {
            const row = (await call("save_conversation", {
              id: shownId.current,
              title,
              agentId: rec.staff,
              messages: full as never,
            })) as ChatRow | null;
            if (row && typeof row.id === "string" && rec.epoch === epochRef.current) {
              if (shownId.current !== row.id) {
                shownId.current = row.id;
                setChatId(row.id);
              }
            }
          } catch (err) {
            showError(err, "Chat not saved");
          }
          void reloadList();
        }
      }
    } catch (err) {
      if (isShown(rec)) {
        setMessages([
          ...history,
          { role: "assistant", content: `The reply failed. ${errorText(err)}`, error: true, steps: R.endSteps(rec.steps, "failed") },
        ]);
        setPhase("error");
      }
    } finally {
      cancelFlush();
      busyRef.current = false;
      setBusy(false);
      setBusyRun(null);
      setStarting(false);
      runs.current.delete(run);
      if (shownRunRef.current === run) {
        shownRunRef.current = null;
        setShownRun(null);
      }
      endTurn(run, outcome ?? "failed");
    }
  };

  const canRun = engine.live;
  const canTurnOn = !canRun && engine.models.length > 0 && engine.status.state !== "starting";

  const send = useCallback(
    async (quick?: string) => {
      if (busyRef.current) return;
      if (!rulesHere && !(await rulesReady())) return;
      const { composer: text, pending: files, editIndex: edit, engine: eng } = live.current;
      if (!eng.live && !(eng.models.length > 0)) return;
      const usedFiles = quick === undefined ? files : [];
      const typed = quick ?? text;
      if (typed.trim() === "" && usedFiles.length === 0) return;
      const message = R.buildUserMessage(typed, usedFiles);
      if (R.hasPictures(message)) {
        const check = R.pictureCheck(await choiceInput(true));
        if (check === "gate") {
          setGate({ open: true });
          return;
        }
        if (check === "no-room") {
          notify(R.VISION_NO_ROOM_SEND, { ttlMs: null });
          return;
        }
      }
      const base = (edit !== null && quick === undefined ? messagesRef.current.slice(0, edit) : messagesRef.current).filter((m) => !m.error);
      const saved: ComposerState | null = quick === undefined ? { text, pending: files, editIndex: edit } : null;
      if (quick === undefined) {
        setComposer("");
        setPending([]);
        setEditIndex(null);
      }
      setGate(null);
      await runTurn([...base, message], saved, messagesRef.current);
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [],
  );

  const rerun = useCallback(async () => {
    if (busyRef.current) return;
    const ms = messagesRef.current;
    const last = ms[ms.length - 1];
    const history = last?.role === "assistant" ? ms.slice(0, -1) : ms;
    await runTurn(history.filter((m) => !m.error), null);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const tryStronger = useCallback(async () => {
    if (busyRef.current) return;
    const offer = choice?.stronger;
    if (!offer) return;
    if (!offer.fits_now) {
      notify(offer.line);
      return;
    }
    stronger.current = offer.file;
    if (live.current.engine.status.state !== "running" || live.current.engine.status.model !== offer.file) {
      setBusy(true);
      const failure = await startEngine(offer.file);
      setBusy(false);
      if (failure !== null) {
        stronger.current = null;
        notify(`The AI did not start. ${firstLine(failure)}`, { ttlMs: null, kind: "error" });
        return;
      }
    }
    await rerun();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [choice, rerun]);

  const stop = useCallback(() => {
    call("cancel_chat").catch(() => undefined);
  }, []);

  const edit = useCallback((index: number) => {
    const m = messagesRef.current[index];
    if (!m || m.role !== "user") return;
    setComposer(m.content);
    setEditIndex(index);
  }, []);
  const cancelEdit = useCallback(() => setEditIndex(null), []);

  // ---- attachments ----
  const attachPaths = useCallback(async (paths: string[]) => {
    if (!rulesHere && !(await rulesReady())) return;
    for (const path of paths) {
      try {
        const a = (await call("read_attachment", { path })) as Attachment;
        if (a && typeof a.name === "string") setPending((p) => R.addPending(p, a));
      } catch (err) {
        showError(err, ERROR_CONTEXTS.attach);
      }
    }
  }, []);

  const pickFiles = useCallback(async () => {
    const chosen = await openFileDialog({ multiple: true, filters: [{ name: "Documents and images", extensions: ATTACH_EXTENSIONS }] });
    if (!chosen) return;
    await attachPaths(Array.isArray(chosen) ? chosen : [chosen]);
  }, [attachPaths]);

  const removePending = useCallback((name: string) => setPending((p) => p.filter((a) => a.name !== name)), []);
  const removePictures = useCallback(() => {
    setPending((p) => p.filter((a) => a.kind !== "image"));
    setGate(null);
  }, []);

  const pasteFiles = useCallback(async (files: File[]) => {
    if (!rulesHere && !(await rulesReady())) return;
    const taken = new Set(live.current.pending.map((a) => a.name));
    for (const file of files) {
      const kind = R.pastedKind(file.type, file.name);
      if (kind === null) {
        notify(`${file.name || "That file"} cannot be pasted. Drop it onto the window instead.`, { kind: "error" });
        continue;
      }
      const name = R.pastedName(file.name, file.type, kind, taken, () => ++pasteCounter.current);
      if (kind === "image" && file.size > R.PASTE_PICTURE_LIMIT) {
        notify(`${name} is over 12 MB, the most a picture can be.`, { kind: "error" });
        continue;
      }
      try {
        const a: Attachment =
          kind === "image"
            ? { name, kind: "image", text: "", data_url: await readAs(file, "url"), truncated: false, chars: 0 }
            : R.pastedText(name, await readAs(file, "text"));
        taken.add(name);
        setPending((p) => R.addPending(p, a));
      } catch {
        notify(kind === "image" ? "Could not read that picture." : "Could not read that file.", { kind: "error" });
      }
    }
  }, []);

  useEffect(() => registerFallbackDrop((paths) => void attachPaths(paths)), [attachPaths]);

  // ---- delete with Undo, rename, export ----
  const deleteChat = useCallback(
    async (id: string, fromRow: boolean) => {
      setDeleting((d) => new Set(d).add(id));
      const unhide = () =>
        setDeleting((d) => {
          const n = new Set(d);
          n.delete(id);
          return n;
        });
      // A reply still running for this chat must not save it again.
      deletedIds.current.add(id);
      const running = [...runs.current.values()].some((r) => r.conversation === id);
      if (running) call("cancel_chat").catch(() => undefined);
      if (shownId.current === id) newChat(live.current.household.activeAgent);
      let kept: ChatRow & { messages: unknown[] };
      try {
        kept = await call("load_conversation", { id });
        await call("delete_conversation", { id });
      } catch (err) {
        showError(err, ERROR_CONTEXTS.chatDelete);
        deletedIds.current.delete(id);
        unhide();
        return;
      }
      await reloadList();
      unhide();
      const title = (typeof kept.title === "string" && kept.title) || "Untitled";
      notify(`Deleted “${title}”.`, {
        ttlMs: DELETE_NOTICE_MS,
        focusAction: fromRow,
        action: {
          label: "Undo",
          undo: true,
          undoName: "Delete Chat",
          run: async () => {
            try {
              await call("restore_conversation", { conversation: kept });
              deletedIds.current.delete(id);
            } catch (err) {
              showError(err, ERROR_CONTEXTS.chatRestore);
            }
            await reloadList();
          },
        },
      });
    },
    [newChat, reloadList],
  );

  const rename = useCallback(async () => {
    const id = shownId.current;
    if (!id) return;
    const current = rowsRef.current.find((r) => r.id === id)?.title ?? "";
    const title = await promptDialog({ title: "Rename chat", label: "Chat title", value: current, action: "Rename" });
    if (title === null || title.trim() === "") return;
    try {
      await call("rename_conversation", { id, title: title.trim() });
    } catch (err) {
      showError(err, ERROR_CONTEXTS.chatRename);
    }
    await reloadList();
  }, [reloadList]);

  const exportChat = useCallback(async () => {
    const id = shownId.current;
    if (!id) return;
    try {
      await call("export_conversation", { id });
    } catch (err) {
      // A file written but not shown: the backend's text says where it went.
      showError(err, exportedNotShown(err) ? undefined : ERROR_CONTEXTS.chatExport);
    }
  }, []);

  // ---- menu items and keys ----
  const searchRef = useRef<HTMLInputElement | null>(null);
  useEffect(() => {
    const stop = subscribe("menu", (id) => {
      if (id === "export") void exportChat();
      else if (id === "delete-chat" && shownId.current) void deleteChat(shownId.current, false);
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
      if ((e.metaKey || e.ctrlKey) && e.shiftKey && !e.altKey && e.key.toLowerCase() === "c") {
        const last = [...messagesRef.current].reverse().find((m) => m.role === "assistant" && !m.error && m.content);
        if (!last) return;
        e.preventDefault();
        void copyText(last.content).then((ok) => ok && announce("Copied the last reply."));
      }
    };
    window.addEventListener("keydown", onKey);
    return () => {
      stop();
      window.removeEventListener("keydown", onKey);
    };
  }, [exportChat, deleteChat, nav, copyText, announce]);

  const otherChat = busyRun && busyRun.run !== shownRun ? busyRun : null;

  return useMemo<ChatContext>(
    () => ({
      rows: rows.filter((r) => !deleting.has(r.id)),
      hits: hits.filter((h) => !deleting.has(h.id)),
      search,
      setSearch,
      searching,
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
      toolRequests,
      canRun,
      canTurnOn,
      send: (quick?: string) => void send(quick),
      stop,
      rerun: () => void rerun(),
      tryStronger: () => void tryStronger(),
      edit,
      cancelEdit,
      pickFiles: () => void pickFiles(),
      attachPaths: (paths: string[]) => void attachPaths(paths),
      removePending,
      removePictures,
      pasteFiles: (files: File[]) => void pasteFiles(files),
      newChat,
      openChat: (id: string) => void openChat(id),
      deleteChat: (id: string, fromRow: boolean) => void deleteChat(id, fromRow),
      rename: () => void rename(),
      exportChat: () => void exportChat(),
      inApp,
    }),
    [rows, deleting, hits, search, searching, chatId, messages, phase, busy, starting, shownRun, otherChat?.run, composer, pending, editIndex,
      temporary, gate, crisis, epoch, contextUse, choice, toolRequests, canRun, canTurnOn, send, stop, rerun, tryStronger, edit, cancelEdit, pickFiles,
      attachPaths, removePending, removePictures, pasteFiles, newChat, openChat, deleteChat, rename, exportChat],
  );
}

function readAs(file: File, how: "url" | "text"): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => (typeof reader.result === "string" ? resolve(reader.result) : reject(new Error("unreadable")));
    reader.onerror = () => reject(reader.error ?? new Error("unreadable"));
    if (how === "url") reader.readAsDataURL(file);
    else reader.readAsText(file);
  });
}
