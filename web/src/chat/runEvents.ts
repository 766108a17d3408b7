// The events of the runs this window started, drawn into the shown message
// at most once per frame (their stream and steps), and the approval cards of
// every run.

import type { Events } from "../lib/commands";
import { addRequest, readToolRequest, removeRequest } from "../tools/logic";
import { mergeSteps, pageStep, toolStep, toolStepText, type PageMessage, type PageStep, type ToolCall } from "./logic";
import { toolServerTitle } from "./toolTitles";
import { answered, turnShown, type ChatSettersAndRefs, type RunRecord } from "./hands";

const FLUSH_FALLBACK_MS = 16;

export type RunEventName = "chat-token" | "chat-reasoning" | "chat-step" | "tool-request" | "tool-start" | "tool-result";

export type RunStream = ReturnType<typeof runStream>;

export function runStream(h: ChatSettersAndRefs) {
  const { runs, shownRunRef, setMessages, setPhase, live } = h;
  const toolArgs = new Map<string, unknown>();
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
    if (!rec || answered(rec) || !turnShown(h, rec)) return;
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
  /** Draws the run's record at the next frame while its chat is shown. */
  const redraw = (rec: RunRecord) => {
    if (turnShown(h, rec)) scheduleFlush();
  };
  const mergeInto = (rec: RunRecord, step: PageStep) => {
    rec.steps = mergeSteps(rec.steps, [step]);
    redraw(rec);
  };
  const runOf = (p: { run?: unknown } | null | undefined) => (typeof p?.run === "string" ? runs.current.get(p.run) : undefined);

  /** The approval cards of every run: a request waits until its call's result. */
  const cards = (event: RunEventName, q: Events["tool-request"]) => {
    const id = String(q.id ?? "");
    if (event === "tool-request") {
      toolArgs.set(id, q.arguments);
      const request = readToolRequest(q);
      if (request) h.setToolRequests((list) => addRequest(list, request));
    } else if (event === "tool-start") {
      if (q.arguments !== undefined) toolArgs.set(id, q.arguments);
    } else h.setToolRequests((list) => removeRequest(list, id));
  };

  /** A tool event of one of this window's runs: its step, the call running, its result. */
  const toolEvent = (rec: RunRecord, event: RunEventName, q: Events["tool-request"]) => {
    const id = String(q.id ?? "");
    const server = String(q.server ?? "");
    if (rec.phase === "stream" || rec.phase === "tools") rec.phase = event === "tool-result" ? "stream" : "tools";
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
  };

  /** An event of a run: its stream and steps, and the approval cards (those of every run). */
  function runEvent<E extends RunEventName>(event: E, p: Events[E]) {
    if (event.startsWith("tool-")) cards(event, p as Events["tool-request"]);
    const rec = runOf(p);
    if (!rec) return;
    if (event === "chat-token") {
      if (rec.text === "") rec.steps = mergeSteps(rec.steps, [{ key: "write", text: "Writing the answer", state: "running" }]);
      rec.text += (p as Events["chat-token"]).text;
      redraw(rec);
    } else if (event === "chat-reasoning") {
      rec.reasoning += (p as Events["chat-reasoning"]).text;
      redraw(rec);
    } else if (event === "chat-step") {
      mergeInto(rec, pageStep(p as Events["chat-step"]));
      if (turnShown(h, rec)) live.current.announce(rec.steps.map((s) => s.text).join(". "));
    } else toolEvent(rec, event, p as Events["tool-request"]);
  }

  return { runEvent, flush, redraw, cancelFlush };
}
