// One turn of the chat, from the household's message to its saved reply:
// the turn's record owns its chat, its run, its epoch and its phase, and
// goes through its steps in order: send (the model chosen, the AI started),
// stream (the command asked while its words and tool calls stream in),
// save (the reply settled, shown and saved to the turn's own chat) and
// finish. A step may end with another chat shown: every write to the shown
// chat goes through `onScreen`, which draws only while it is this turn's.

import { call, errorText, showError } from "../lib/bridge";
import { staffShown } from "../household/panel";
import { addTurn, endTurn } from "../household/runs";
import { notify } from "../lib/notices";
import type { ChatRow } from "./context";
import { saveChat } from "./savedParts";
import {
  assistantMessage,
  backendMessages,
  chooseModel,
  crisisMatch,
  endSteps,
  hasPictures,
  mergeSteps,
  pageStep,
  toolStep,
  type Attachment,
  type ModelChoiceInput,
  type ModelDecision,
  type PageMessage,
  type ReplyRecord,
} from "./logic";
import { toolServerTitle } from "./toolTitles";
import { turnShown, type ChatSettersAndRefs, type RunRecord } from "./hands";
import type { RunStream } from "./runEvents";

export interface ComposerState {
  text: string;
  pending: Attachment[];
  editIndex: number | null;
}

/** What the page remembers of the models between turns. */
export interface ModelMemory {
  goBack: string | null;
  lastModel: string | null;
  stronger: string | null;
  lastRanStronger: boolean;
}

export interface TurnDeps {
  h: ChatSettersAndRefs;
  stream: RunStream;
  memory: ModelMemory;
  choiceInput: (pictures: boolean) => Promise<ModelChoiceInput>;
  startEngine: (file: string) => Promise<string | null>;
  /** The chats deleted while a turn of theirs ran: not saved again. */
  deletedIds: ReadonlySet<string>;
}

type RunDecision = Extract<ModelDecision, { action: "run" }>;

const firstLine = (text: string) => (text.split("\n").find((l) => l.trim() !== "") ?? text).trim();

export function chatTurns(d: TurnDeps) {
  const { h, stream, memory } = d;
  const { live, setMessages, setPhase, setBusy, setStarting, setBusyRun, shownId } = h;
  let counter = 0;
  let crisisAnnounced = false;

  /** Every write to the shown chat: made only while the chat shown is this turn's. */
  const onScreen = (rec: RunRecord, draw: () => void) => {
    if (turnShown(h, rec)) draw();
  };
  const busyFor = (rec: RunRecord, starting: boolean) => {
    if (starting) setStarting(true);
    setBusy(true);
    setBusyRun({ run: rec.run, conversation: rec.conversation });
  };

  /** The turn's record, its run shown in the chat it was sent in. */
  const begin = (history: PageMessage[]): RunRecord => {
    const { household: hh, engine: eng, announce } = live.current;
    const agent = hh.activeAgent;
    h.busyRef.current = true;
    counter += 1;
    const conversation = shownId.current;
    const epoch = h.epochRef.current;
    const rec: RunRecord = {
      run: `run-${counter}`,
      epoch,
      conversation,
      key: conversation ?? `new-${epoch}`,
      phase: "send",
      history,
      staff: agent?.id ?? null,
      text: "",
      reasoning: "",
      steps: [],
      tools: [],
      toolsLive: [],
      temporary: live.current.temporary,
      model: null,
    };
    h.runs.current.set(rec.run, rec);
    h.shownRunRef.current = rec.run;
    h.setShownRun(rec.run);
    addTurn({ run: rec.run, staff: rec.staff, routine: null, conversation });
    const newest = history[history.length - 1];
    if (newest?.role === "user" && crisisMatch(newest.content)) {
      h.setCrisis({ epoch, index: history.length - 1 });
      if (!crisisAnnounced) {
        crisisAnnounced = true;
        announce("Talk to someone. Help is listed above the reply.");
      }
    }
    announce(agent ? `${agent.name} is replying` : "Tovrin is replying");
    if (eng.status.state === "stopped" || eng.status.state === "failed") {
      rec.steps = [{ key: "start", text: "Starting the AI", state: "running" }];
      busyFor(rec, true);
    }
    setMessages([...history, { role: "assistant", content: "", steps: rec.steps }]);
    setPhase("waiting");
    return rec;
  };

  const restoreComposer = (saved: ComposerState | null, history: PageMessage[]): boolean => {
    if (saved && (saved.text !== "" || saved.pending.length > 0)) {
      h.setComposer(saved.text);
      h.setPending(saved.pending);
      h.setEditIndex(saved.editIndex);
      return true;
    }
    const lastUser = [...history].reverse().find((m) => m.role === "user");
    if (lastUser) {
      h.setComposer(lastUser.content);
      return true;
    }
    return false;
  };

  /** Send: the model chosen and started; null when the turn goes no further (what was shown before comes back). */
  const send = async (rec: RunRecord, saved: ComposerState | null, before: PageMessage[]): Promise<RunDecision | null> => {
    const eng = live.current.engine;
    const giveUp = (notice: string | null, startFailed = false) => {
      // The message goes back to the box, so it leaves the list; a regenerate keeps the list.
      onScreen(rec, () => {
        setMessages(saved ? before : rec.history);
        setPhase("done");
      });
      const restored = restoreComposer(saved, rec.history);
      if (notice) notify(notice + (restored && startFailed ? " Your message is still in the box." : ""), { ttlMs: null, kind: "error" });
      return null;
    };
    const decision = chooseModel(await d.choiceInput(hasPictures(rec.history[rec.history.length - 1])));
    if (decision.action === "gate") h.setGate({ open: true });
    if (decision.action !== "run") {
      giveUp(null);
      if (decision.action === "notice") notify(decision.text, { ttlMs: null });
      return null;
    }
    if (decision.start && decision.model) {
      busyFor(rec, true);
      if (!rec.steps.some((s) => s.key === "start")) {
        rec.steps = mergeSteps(rec.steps, [{ key: "start", text: "Starting the AI", state: "running" }]);
        stream.redraw(rec);
      }
      const failure = await d.startEngine(decision.model);
      if (failure !== null) return giveUp(`The AI did not start. ${firstLine(failure)}`, true);
    }
    if (decision.notice) notify(decision.notice);
    memory.goBack = decision.goBack;
    memory.lastRanStronger = memory.stronger !== null && decision.model === memory.stronger;
    memory.stronger = null;
    if (decision.model && eng.status.state !== "running_remote") memory.lastModel = decision.model;
    rec.model = decision.model;
    return decision;
  };

  /** Stream: the command asked; its words and tool calls arrive as the run's events meanwhile. */
  const ask = async (rec: RunRecord, decision: RunDecision): Promise<ReplyRecord> => {
    const { household: hh, settings: st } = live.current;
    busyFor(rec, false);
    setStarting(false);
    if (rec.steps.some((s) => s.key === "start")) rec.steps = mergeSteps(rec.steps, [{ key: "start", text: "Started the AI", state: "done" }]);
    if (turnShown(h, rec)) stream.flush();
    rec.phase = "stream";
    const sent = backendMessages(rec.history, decision.canSee, st.settings?.mcp_enabled ?? false) as never;
    const { run, key: conversation } = rec;
    const reply = rec.staff
      ? await call("agent_chat", { agentId: rec.staff, messages: sent, conversation, run })
      : await call("chat", { messages: sent, staff: staffShown(hh.agents, hh.member).map((a) => a.id), conversation, run });
    return reply as unknown as ReplyRecord;
  };

  /** The reply in: the answer with its steps and tool calls; a frame still to come must not draw the stream over it. */
  const settle = (rec: RunRecord, reply: ReplyRecord): PageMessage => {
    rec.phase = "save";
    stream.cancelFlush();
    const tools = reply.tools && reply.tools.length > 0 ? reply.tools : rec.tools;
    let steps = mergeSteps(rec.steps, (reply.steps ?? []).map(pageStep));
    steps = mergeSteps(steps, tools.map((t) => toolStep(t, toolServerTitle(t.server))));
    if (reply.cancelled) steps = endSteps(steps, "stopped");
    else steps = steps.map((s) => (s.key === "write" ? { ...s, text: "Wrote the answer", state: "done" } : s));
    const agents = live.current.household.agents;
    const asked = reply.asked_staff ? (agents.find((a) => a.id === reply.asked_staff)?.name ?? reply.asked_staff) : null;
    return assistantMessage(reply, steps, tools, rec.model, asked);
  };

  /** The reply cut short: its question and the words that arrived, marked failed. */
  const failed = (rec: RunRecord, err: unknown): PageMessage => {
    rec.phase = "save";
    stream.cancelFlush();
    const m: PageMessage = { role: "assistant", content: rec.text, error: true, failure: `The reply failed. ${errorText(err)}`, steps: endSteps(rec.steps, "failed") };
    if (rec.reasoning) m.reasoning = rec.reasoning;
    return m;
  };

  /** The answer on the screen while the turn's chat is shown, with how full the context window is. */
  const show = async (rec: RunRecord, full: PageMessage[], reply: ReplyRecord | null) => {
    onScreen(rec, () => {
      setMessages(full);
      setPhase(reply ? "done" : "error");
      if (reply) live.current.announce(reply.reply);
    });
    if (typeof reply?.prompt_tokens !== "number" || !turnShown(h, rec)) return;
    let window: number | null = null;
    try {
      window = await call("context_window");
    } catch {
      window = null;
    }
    const w = window ?? (live.current.settings.settings?.context_length || 4096);
    const used = reply.prompt_tokens + (reply.completion_tokens ?? 0);
    onScreen(rec, () => h.setContextUse({ used, window: w }));
  };

  /** Save: the chat the turn was sent in, whatever is shown now; a new chat takes the id its first save gives it. */
  const save = async (rec: RunRecord, full: PageMessage[]) => {
    const gone = rec.conversation !== null && d.deletedIds.has(rec.conversation);
    if (rec.temporary || gone) return;
    const firstUser = rec.history.find((m) => m.role === "user");
    // A saved chat keeps the title it has in the list (a rename survives the next reply).
    const listed = rec.conversation ? h.rowsRef.current.find((r) => r.id === rec.conversation) : undefined;
    const title = listed ? listed.title : (firstUser?.content ?? "New chat");
    try {
      // The key goes with the save: the save that names a new chat
      // keeps what was allowed for this chat under its id.
      const row = (await saveChat({ id: rec.conversation, title, agentId: rec.staff, conversation: rec.key }, full)) as ChatRow | null;
      if (row && typeof row.id === "string") live.current.putRow(row);
      if (row && typeof row.id === "string" && rec.conversation === null) {
        rec.conversation = row.id;
        setBusyRun((b) => (b?.run === rec.run ? { run: rec.run, conversation: row.id } : b));
        onScreen(rec, () => {
          shownId.current = row.id;
          live.current.setChatId(row.id);
        });
      }
    } catch (err) {
      showError(err, "Chat not saved");
    }
  };

  /** Finish: the window's run ends, whatever chat is shown. */
  const finish = (rec: RunRecord, outcome: "done" | "stopped" | "failed") => {
    rec.phase = "finish";
    stream.cancelFlush();
    h.busyRef.current = false;
    setBusy(false);
    setBusyRun(null);
    setStarting(false);
    h.runs.current.delete(rec.run);
    if (h.shownRunRef.current === rec.run) {
      h.shownRunRef.current = null;
      h.setShownRun(null);
    }
    endTurn(rec.run, outcome);
  };

  /** `before` is what the chat showed before a send; a send that goes nowhere shows it again. */
  const runTurn = async (history: PageMessage[], saved: ComposerState | null, before: PageMessage[] = history) => {
    const rec = begin(history);
    let outcome: "done" | "stopped" | "failed" = "failed";
    try {
      const decision = await send(rec, saved, before);
      if (!decision) return;
      let reply: ReplyRecord | null = null;
      let answer: PageMessage;
      try {
        reply = await ask(rec, decision);
        answer = settle(rec, reply);
        outcome = reply.cancelled ? "stopped" : "done";
      } catch (err) {
        answer = failed(rec, err);
      }
      const full = [...history, answer];
      await show(rec, full, reply);
      await save(rec, full);
    } finally {
      finish(rec, outcome);
    }
  };

  return { runTurn };
}
