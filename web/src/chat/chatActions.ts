// What the Chat page does on the household's actions: sending (the turn in
// ./turn, the runs' events in ./runEvents), regenerate and a stronger model,
// opening a chat, the attachments (./attachActions), and delete with Undo,
// rename, export and search (./listActions). It arrives with its own script
// (the send path's rules with it) at the first of them; the page root's
// state hook keeps the state and hands it over in one object.

import { call, errorText } from "../lib/bridge";
import { displayName } from "../engine/useEngineState";
import { notify } from "../lib/notices";
import type { EngineStatus, ModelChoice, Settings, StaffMember } from "../lib/types";
import { buildUserMessage, hasPictures, pictureCheck, VISION_NO_ROOM_SEND, type ModelChoiceInput, type PageMessage } from "./logic";
import type { ChatSettersAndRefs } from "./hands";
import { runStream } from "./runEvents";
import { chatTurns, type ComposerState, type ModelMemory } from "./turn";
import { attachActions } from "./attachActions";
import { listActions } from "./listActions";
import { savedAs } from "./savedParts";

export type { ChatSettersAndRefs, ChatLive, RunRecord } from "./hands";

const firstLine = (text: string) => (text.split("\n").find((l) => l.trim() !== "") ?? text).trim();
const memberModel = (agent: StaffMember | null): string | null => (typeof agent?.model === "string" && agent.model !== "" ? agent.model : null);

export type ChatActions = ReturnType<typeof chatActions>;

/** The page's actions on one page root's state. */
export function chatActions(h: ChatSettersAndRefs) {
  const { live, setMessages, setPhase, setBusy, setShownRun, setComposer, setPending, setEditIndex, setGate } = h;
  const { epochRef, runs, shownRunRef, shownId, messagesRef, busyRef } = h;
  const memory: ModelMemory = { goBack: null, lastModel: null, stronger: null, lastRanStronger: false };
  const deletedIds = new Set<string>();
  const stream = runStream(h);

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
      // A reply that failed stays, with its words and Try again.
      const stored = (Array.isArray(loaded?.messages) ? loaded.messages : []) as PageMessage[];
      savedAs(id, stored);
      setMessages(stored);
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

  // ---- the model choice ----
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
      ...memory,
      pictures,
      auto: (fresh?.model_mode ?? "auto") === "auto",
      autoSwitch: fresh?.auto_switch ?? true,
      fitsNow,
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

  const { runTurn } = chatTurns({ h, stream, memory, choiceInput, startEngine, deletedIds });

  // ---- sending, regenerate, a stronger model ----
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
    // A failed reply stays in the chat; the AI is not given it.
    const base = edit !== null && quick === undefined ? messagesRef.current.slice(0, edit) : messagesRef.current;
    const saved: ComposerState | null = quick === undefined ? { text, pending: files, editIndex: edit } : null;
    if (quick === undefined) {
      setComposer("");
      setPending([]);
      setEditIndex(null);
    }
    setGate(null);
    await runTurn([...base, message], saved, messagesRef.current);
  };

  /** Answers the last question again: the reply after it, answered or failed, goes. */
  const rerun = async () => {
    if (busyRef.current) return;
    const ms = messagesRef.current;
    const last = ms[ms.length - 1];
    await runTurn(last?.role === "assistant" ? ms.slice(0, -1) : ms, null);
  };

  const tryStronger = async () => {
    if (busyRef.current) return;
    const offer = live.current.choice?.stronger;
    if (!offer) return;
    if (!offer.fits_now) {
      notify(offer.line);
      return;
    }
    memory.stronger = offer.file;
    if (live.current.engine.status.state !== "running" || live.current.engine.status.model !== offer.file) {
      setBusy(true);
      const failure = await startEngine(offer.file);
      setBusy(false);
      if (failure !== null) {
        memory.stronger = null;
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

  return {
    runEvent: stream.runEvent, openChat, send, stop, rerun, tryStronger, edit, cancelEdit, ...attachActions(h), ...listActions(h, deletedIds),
    copyLastReply,
  };
}
