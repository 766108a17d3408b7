// What the Chat page does on the household's actions: the send loop with its
// run records and the stream drawn into the shown message, regenerate and a
// stronger model, opening a chat, the attachments, delete with Undo, rename,
// export and search. It arrives with its own script (the send path's rules
// with it) at the first of them; the page root's state hook keeps the state
// and hands it over in one object.

import type { MutableRefObject } from "react";
import { call, errorText, ERROR_CONTEXTS, openFileDialog, showError } from "../lib/bridge";
import { displayName } from "../engine/useEngineState";
import type { EngineContext } from "../engine/context";
import type { HouseholdContext } from "../household/context";
import { staffShown } from "../household/panel";
import { addTurn, endTurn } from "../household/runs";
import { notify, promptDialog } from "../lib/notices";
import type { EngineStatus, ModelChoice, Settings, StaffMember } from "../lib/types";
import type { SettingsContext } from "../settings/context";
import type { NavigationState } from "../lib/context";
import type { Events } from "../lib/commands";
import type { ChatRow, ContextUse, GateState } from "./context";
import { saveChat, savedAs } from "./savedParts";
import { addRequest, readToolRequest, removeRequest, type ToolRequest } from "../tools/logic";
import {
  addPending,
  assistantMessage,
  backendMessages,
  buildUserMessage,
  chooseModel,
  crisisMatch,
  endSteps,
  hasPictures,
  mergeSteps,
  PASTE_PICTURE_LIMIT,
  pageStep,
  pastedKind,
  pastedName,
  pastedText,
  pictureCheck,
  toolStep,
  toolStepText,
  VISION_NO_ROOM_SEND,
  type Attachment,
  type ModelChoiceInput,
  type PageMessage,
  type PageStep,
  type Phase,
  type ReplyRecord,
  type ToolCall,
} from "./logic";
import { toolServerTitle } from "./toolTitles";

const DELETE_NOTICE_MS = 10_000;
const FLUSH_FALLBACK_MS = 16;
const ATTACH_EXTENSIONS = ["pdf", "txt", "md", "csv", "json", "log", "png", "jpg", "jpeg", "webp", "gif", "heic", "heif"];

export interface RunRecord {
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

/** The page root's setters and refs, handed over once. */
export interface ChatHands {
  live: Ref<ChatLive>;
  setDeleting: Setter<ReadonlySet<string>>;
  setMessages: Setter<PageMessage[]>;
  setPhase: Setter<Phase>;
  setBusy: Setter<boolean>;
  setStarting: Setter<boolean>;
  setBusyRun: Setter<{ run: string; conversation: string | null } | null>;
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

/** An export whose file was written but could not be shown: the backend's failure begins so. */
const exportedNotShown = (failure: unknown) => errorText(failure).startsWith("Chat exported to ");
const firstLine = (text: string) => (text.split("\n").find((l) => l.trim() !== "") ?? text).trim();
const memberModel = (agent: StaffMember | null): string | null => (typeof agent?.model === "string" && agent.model !== "" ? agent.model : null);

export type ChatActions = ReturnType<typeof chatActions>;

/** The page's actions on one page root's state. */
export function chatActions(h: ChatHands) {
  const { live, setMessages, setPhase, setBusy, setStarting, setBusyRun, setShownRun, setComposer, setPending, setEditIndex, setGate } = h;
  const { epochRef, runs, shownRunRef, shownId, messagesRef, busyRef } = h;
  let counter = 0;
  let goBack: string | null = null;
  let lastModel: string | null = null;
  let stronger: string | null = null;
  let lastRanStronger = false;
  let crisisAnnounced = false;
  let pasteCounter = 0;
  const deletedIds = new Set<string>();
  const toolArgs = new Map<string, unknown>();

  // ---- streaming into the shown message, at most once per frame ----
  const frame: { raf: number | null; timer: ReturnType<typeof setTimeout> | null } = { raf: null, timer: null };
  /** Drops a frame still to come: nothing the stream left may be drawn over the finished answer. */
  const cancelFlush = () => {
    if (frame.raf !== null && typeof cancelAnimationFrame === "function") cancelAnimationFrame(frame.raf);
    if (frame.timer !== null) clearTimeout(frame.timer);
    frame.raf = null;
    frame.timer = null;
  };
  const flush = () => {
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
  };
  const scheduleFlush = () => {
    if (frame.raf !== null || frame.timer !== null) return;
    if (typeof requestAnimationFrame === "function" && typeof document !== "undefined" && document.visibilityState !== "hidden") {
      frame.raf = requestAnimationFrame(flush);
    } else {
      frame.timer = setTimeout(flush, FLUSH_FALLBACK_MS);
    }
  };
  const isShown = (rec: RunRecord) => rec.epoch === epochRef.current && shownRunRef.current === rec.run;

  // ---- events of the runs this window started ----
  const mergeInto = (rec: RunRecord, step: PageStep) => {
    rec.steps = mergeSteps(rec.steps, [step]);
    if (isShown(rec)) scheduleFlush();
  };
  const runOf = (p: { run?: unknown } | null | undefined) => (typeof p?.run === "string" ? runs.current.get(p.run) : undefined);

  /** An event of a run: its stream and steps, and the approval cards (those of every run). */
  function runEvent<E extends "chat-token" | "chat-reasoning" | "chat-step" | "tool-request" | "tool-start" | "tool-result">(event: E, p: Events[E]) {
    if (event.startsWith("tool-")) {
      const q = p as Events["tool-request"];
      const id = String(q.id ?? "");
      if (event === "tool-request") {
        toolArgs.set(id, q.arguments);
        const request = readToolRequest(q);
        if (request) h.setToolRequests((list) => addRequest(list, request));
      } else if (event === "tool-start") {
        if (q.arguments !== undefined) toolArgs.set(id, q.arguments);
      } else h.setToolRequests((list) => removeRequest(list, id));
    }
    const rec = runOf(p);
    if (!rec) return;
    if (event === "chat-token" || event === "chat-reasoning") {
      const t = p as Events["chat-token"];
      if (event === "chat-token") {
        if (rec.text === "") rec.steps = mergeSteps(rec.steps, [{ key: "write", text: "Writing the answer", state: "running" }]);
        rec.text += t.text;
      } else rec.reasoning += t.text;
      if (isShown(rec)) scheduleFlush();
      return;
    }
    if (event === "chat-step") {
      mergeInto(rec, pageStep(p as Events["chat-step"]));
      if (isShown(rec)) live.current.announce(rec.steps.map((s) => s.text).join(". "));
      return;
    }
    const q = p as Events["tool-request"];
    const id = String(q.id ?? "");
    const server = String(q.server ?? "");
    if (event === "tool-request") {
      mergeInto(rec, { key: `tool:${id}`, text: toolStepText("waiting", toolServerTitle(server)), state: "running" });
    } else if (event === "tool-start") {
      rec.toolsLive = [
        ...rec.toolsLive,
        { id, server, tool: String(q.tool ?? ""), ok: false, result: "", arguments: toolArgs.get(id) ?? null, put_back: null },
      ];
      mergeInto(rec, { key: `tool:${id}`, text: toolStepText("running", toolServerTitle(server)), state: "running" });
    } else {
      const callRec: ToolCall = {
        id,
        server,
        tool: String(q.tool ?? ""),
        ok: q.ok === true,
        result: String(q.result ?? ""),
        arguments: toolArgs.get(id) ?? null,
        put_back: typeof q.put_back === "string" ? q.put_back : null,
      };
      rec.tools = [...rec.tools, callRec];
      rec.toolsLive = rec.toolsLive.filter((t) => t.id !== id);
      mergeInto(rec, toolStep(callRec, toolServerTitle(callRec.server)));
    }
  }

  // ---- opening a chat ----
  const openChat = async (id: string) => {
    let loaded: { id: string; agent_id: string | null; messages: unknown[] };
    try {
      loaded = (await call("load_conversation", { id })) as typeof loaded;
    } catch {
      return;
    }
    h.bumpEpoch();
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
      savedAs(id, stored);
      setMessages(stored.filter((m) => !m.error));
      setPhase("done");
    }
    setPending([]);
    setEditIndex(null);
    setGate(null);
    h.setTemporary(false);
    h.setContextUse(null);
    const hh = live.current.household;
    const agent = loaded.agent_id ? hh.agents.find((a) => a.id === loaded.agent_id) : undefined;
    if (agent) hh.selectAgent(agent);
    else hh.leaveAgent("button");
    shownId.current = id;
    live.current.setChatId(id);
    live.current.nav.setPage("chat");
  };

  // ---- the model choice and the run ----
  const choiceInput = async (pictures: boolean): Promise<ModelChoiceInput> => {
    const { engine: eng, settings: st, household: hh } = live.current;
    let auto: ModelChoice | null = null;
    try {
      auto = (await call("auto_status")) ?? null;
    } catch {
      auto = null;
    }
    h.setChoice(auto);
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
      lastModel,
      stronger,
      pictures,
      auto: (fresh?.model_mode ?? "auto") === "auto",
      autoSwitch: fresh?.auto_switch ?? true,
      fitsNow,
      goBack,
      lastRanStronger,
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
    const { household: hh, settings: st, engine: eng, announce } = live.current;
    const agent = hh.activeAgent;
    busyRef.current = true;
    counter += 1;
    const run = `run-${counter}`;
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
    if (newest?.role === "user" && crisisMatch(newest.content)) {
      h.setCrisis({ epoch: epochRef.current, index: history.length - 1 });
      if (!crisisAnnounced) {
        crisisAnnounced = true;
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
      const decision = chooseModel(await choiceInput(hasPictures(newest)));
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
          rec.steps = mergeSteps(rec.steps, [{ key: "start", text: "Starting the AI", state: "running" }]);
          if (isShown(rec)) scheduleFlush();
        }
        const failure = await startEngine(decision.model);
        if (failure !== null) {
          giveUp(`The AI did not start. ${firstLine(failure)}`);
          return;
        }
      }
      if (decision.notice) notify(decision.notice);
      goBack = decision.goBack;
      lastRanStronger = stronger !== null && decision.model === stronger;
      stronger = null;
      if (decision.model && eng.status.state !== "running_remote") lastModel = decision.model;
      rec.model = decision.model;
      setBusy(true);
      setBusyRun({ run, conversation });
      setStarting(false);
      if (rec.steps.some((s) => s.key === "start")) {
        rec.steps = mergeSteps(rec.steps, [{ key: "start", text: "Started the AI", state: "done" }]);
      }
      if (isShown(rec)) flush();
      const sent = backendMessages(history, decision.canSee, st.settings?.mcp_enabled ?? false);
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
      let steps = mergeSteps(rec.steps, (reply.steps ?? []).map(pageStep));
      steps = mergeSteps(steps, tools.map((t) => toolStep(t, toolServerTitle(t.server))));
      if (reply.cancelled) steps = endSteps(steps, "stopped");
      else steps = steps.map((s) => (s.key === "write" ? { ...s, text: "Wrote the answer", state: "done" } : s));
      outcome = reply.cancelled ? "stopped" : "done";
      const asked = reply.asked_staff ? (hh.agents.find((a) => a.id === reply.asked_staff)?.name ?? reply.asked_staff) : null;
      const answer = assistantMessage(reply, steps, tools, rec.model, asked);
      const full = [...history, answer];
      const firstUser = history.find((m) => m.role === "user");
      // A saved chat keeps the title it has in the list (a rename survives the next reply).
      const listed = rec.conversation ? h.rowsRef.current.find((r) => r.id === rec.conversation) : undefined;
      const title = listed ? listed.title : (firstUser?.content ?? "New chat");
      if (rec.epoch !== epochRef.current) {
        const gone = rec.conversation !== null && deletedIds.has(rec.conversation);
        if (!rec.temporary && !gone) {
          try {
            live.current.putRow(await saveChat({ id: rec.conversation, title, agentId: rec.staff, conversation: key }, full));
          } catch (err) {
            showError(err, "Chat not saved");
          }
        }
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
          h.setContextUse({ used: reply.prompt_tokens + (reply.completion_tokens ?? 0), window: w });
        }
        if (!rec.temporary) {
          try {
            // The key goes with the save: the save that names a new chat
            // keeps what was allowed for this chat under its id.
            const row = (await saveChat({ id: shownId.current, title, agentId: rec.staff, conversation: key }, full)) as ChatRow | null;
            if (row && typeof row.id === "string") live.current.putRow(row);
            if (row && typeof row.id === "string" && rec.epoch === epochRef.current) {
              if (shownId.current !== row.id) {
                shownId.current = row.id;
                live.current.setChatId(row.id);
              }
            }
          } catch (err) {
            showError(err, "Chat not saved");
          }
        }
      }
    } catch (err) {
      if (isShown(rec)) {
        setMessages([
          ...history,
          { role: "assistant", content: `The reply failed. ${errorText(err)}`, error: true, steps: endSteps(rec.steps, "failed") },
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

  const send = async (quick?: string) => {
    if (busyRef.current) return;
    const { composer: text, pending: files, editIndex: edit, engine: eng } = live.current;
    if (!eng.live && !(eng.models.length > 0)) return;
    const usedFiles = quick === undefined ? files : [];
    const typed = quick ?? text;
    if (typed.trim() === "" && usedFiles.length === 0) return;
    const message = buildUserMessage(typed, usedFiles);
    if (hasPictures(message)) {
      const check = pictureCheck(await choiceInput(true));
      if (check === "gate") {
        setGate({ open: true });
        return;
      }
      if (check === "no-room") {
        notify(VISION_NO_ROOM_SEND, { ttlMs: null });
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
  };

  const rerun = async () => {
    if (busyRef.current) return;
    const ms = messagesRef.current;
    const last = ms[ms.length - 1];
    const history = last?.role === "assistant" ? ms.slice(0, -1) : ms;
    await runTurn(history.filter((m) => !m.error), null);
  };

  const tryStronger = async () => {
    if (busyRef.current) return;
    const offer = live.current.choice?.stronger;
    if (!offer) return;
    if (!offer.fits_now) {
      notify(offer.line);
      return;
    }
    stronger = offer.file;
    if (live.current.engine.status.state !== "running" || live.current.engine.status.model !== offer.file) {
      setBusy(true);
      const failure = await startEngine(offer.file);
      setBusy(false);
      if (failure !== null) {
        stronger = null;
        notify(`The AI did not start. ${firstLine(failure)}`, { ttlMs: null, kind: "error" });
        return;
      }
    }
    await rerun();
  };

  const stop = () => {
    call("cancel_chat").catch(() => undefined);
  };

  const edit = (index: number) => {
    const m = messagesRef.current[index];
    if (!m || m.role !== "user") return;
    setComposer(m.content);
    setEditIndex(index);
  };
  const cancelEdit = () => setEditIndex(null);

  /** The copy-the-last-reply key: takes the key only when there is a reply to copy. */
  const copyLastReply = (e: KeyboardEvent) => {
    const last = [...messagesRef.current].reverse().find((m) => m.role === "assistant" && !m.error && m.content);
    if (!last) return;
    e.preventDefault();
    const { copyText, announce } = live.current;
    void copyText(last.content).then((ok) => ok && announce("Copied the last reply."));
  };

  // ---- attachments ----
  const attachPaths = async (paths: string[]) => {
    for (const path of paths) {
      try {
        const a = (await call("read_attachment", { path })) as Attachment;
        if (a && typeof a.name === "string") setPending((p) => addPending(p, a));
      } catch (err) {
        showError(err, ERROR_CONTEXTS.attach);
      }
    }
  };

  const pickFiles = async () => {
    const chosen = await openFileDialog({ multiple: true, filters: [{ name: "Documents and images", extensions: ATTACH_EXTENSIONS }] });
    if (!chosen) return;
    await attachPaths(Array.isArray(chosen) ? chosen : [chosen]);
  };

  const removePending = (name: string) => setPending((p) => p.filter((a) => a.name !== name));
  const removePictures = () => {
    setPending((p) => p.filter((a) => a.kind !== "image"));
    setGate(null);
  };

  const pasteFiles = async (files: File[]) => {
    const taken = new Set(live.current.pending.map((a) => a.name));
    for (const file of files) {
      const kind = pastedKind(file.type, file.name);
      if (kind === null) {
        notify(`${file.name || "That file"} cannot be pasted. Drop it onto the window instead.`, { kind: "error" });
        continue;
      }
      const name = pastedName(file.name, file.type, kind, taken, () => ++pasteCounter);
      if (kind === "image" && file.size > PASTE_PICTURE_LIMIT) {
        notify(`${name} is over 12 MB, the most a picture can be.`, { kind: "error" });
        continue;
      }
      try {
        const a: Attachment =
          kind === "image"
            ? { name, kind: "image", text: "", data_url: await readAs(file, "url"), truncated: false, chars: 0 }
            : pastedText(name, await readAs(file, "text"));
        taken.add(name);
        setPending((p) => addPending(p, a));
      } catch {
        notify(kind === "image" ? "Could not read that picture." : "Could not read that file.", { kind: "error" });
      }
    }
  };

  // ---- delete with Undo, rename, export ----
  const deleteChat = async (id: string, fromRow: boolean) => {
    const { setDeleting } = h;
    setDeleting((d) => new Set(d).add(id));
    const unhide = () =>
      setDeleting((d) => {
        const n = new Set(d);
        n.delete(id);
        return n;
      });
    // A reply still running for this chat must not save it again.
    deletedIds.add(id);
    const running = [...runs.current.values()].some((r) => r.conversation === id);
    if (running) call("cancel_chat").catch(() => undefined);
    if (shownId.current === id) live.current.newChat(live.current.household.activeAgent);
    const reloadList = live.current.reloadList;
    let kept: ChatRow & { messages: unknown[] };
    try {
      kept = await call("load_conversation", { id });
      await call("delete_conversation", { id });
    } catch (err) {
      showError(err, ERROR_CONTEXTS.chatDelete);
      deletedIds.delete(id);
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
            deletedIds.delete(id);
          } catch (err) {
            showError(err, ERROR_CONTEXTS.chatRestore);
          }
          await reloadList();
        },
      },
    });
  };

  const rename = async () => {
    const id = shownId.current;
    if (!id) return;
    const current = h.rowsRef.current.find((r) => r.id === id)?.title ?? "";
    const title = await promptDialog({ title: "Rename chat", label: "Chat title", value: current, action: "Rename" });
    if (title === null || title.trim() === "") return;
    try {
      live.current.putRow(await call("rename_conversation", { id, title: title.trim() }));
    } catch (err) {
      showError(err, ERROR_CONTEXTS.chatRename);
    }
  };

  const exportChat = async () => {
    const id = shownId.current;
    if (!id) return;
    try {
      await call("export_conversation", { id });
    } catch (err) {
      // A file written but not shown: the backend's text says where it went.
      showError(err, exportedNotShown(err) ? undefined : ERROR_CONTEXTS.chatExport);
    }
  };

  return {
    runEvent, openChat, send, stop, rerun, tryStronger, edit, cancelEdit, attachPaths, pickFiles, removePending, removePictures, pasteFiles,
    deleteChat, rename, exportChat, copyLastReply,
  };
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
