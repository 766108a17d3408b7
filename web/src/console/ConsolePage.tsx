// Workshop > Console: the household writes to the AI directly and watches
// what it does. Each prompt goes to `chat_raw` with only the instructions
// set here and, when asked, the earlier turns; the reply, the thinking and
// the tool results stream in from the run-less events. The transcript lives
// only while the screen is open, unless the household saves it.

import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { AnswerText } from "../chat/answer";
import { CrisisCard } from "../chat/Conversation";
import { crisisMatch, type LinkMode } from "../chat/logic";
import { useEngine } from "../engine/context";
import { call, errorText, listen } from "../lib/bridge";
import type { Events } from "../lib/commands";
import { eachFrame } from "../lib/focus";
import { Disclosure, PageHeader } from "../lib/frame";
import { navigateTo } from "../lib/navigation";
import { dismissNotice, notify } from "../lib/notices";
import { offerUndo, withdrawUndo } from "../lib/undo";
import { useSettings } from "../settings/context";
import {
  aiState,
  consoleMessages,
  PLACEHOLDERS,
  PROMPT_STAND_IN,
  requestText,
  runningModel,
  statsLine,
  toolState,
  toolTitle,
  transcriptName,
  transcriptText,
  type ConsoleEntry,
  type ConsoleTool,
} from "./logic";
import { consoleSlot } from "./slots";
import "./console.css";
import { KEYS } from "../lib/keys";

declare module "../lib/commands" {
  interface Commands {
    console_tools: { args: NoArgs; result: unknown[] | null };
  }
}

export const CLEARED_NOTICE_MS = 10_000;
export const SAVED_NOTE_MS = 3_000;

const EMPTY_TEXT =
  "Only what you write goes to the AI, plus the instructions you set and, when tools are on, the list of tools. It has no memory and no staff member. A tool's result shows up to 4,000 characters. To let it use a tool, turn one on under Tools.";
const TOOLS_NOTE =
  "Only tool servers that are already running are listed here. Run starts the others, and any tools they offer go with your request.";

const runless = (payload: unknown) => {
  if (payload === null || typeof payload !== "object") return false;
  const run = (payload as { run?: unknown }).run;
  return run === null || run === undefined || run === "";
};

function linkModeOf(entry: ConsoleEntry, arriving: boolean): LinkMode {
  if (arriving) return "arriving";
  if (entry.readCalendar) return "calendar";
  // A reply that used a tool's words links as the chat's answers that did.
  if (entry.readUntrusted || entry.tools.length > 0) return "outside";
  return "live";
}

function ToolResult(props: { tool: ConsoleTool }) {
  const result = props.tool.result;
  return (
    <details className="console-tool" open data-console-tool="">
      <summary>{toolTitle(props.tool)}</summary>
      <pre>{typeof result === "string" ? result : JSON.stringify(result ?? "")}</pre>
    </details>
  );
}

function Entry(props: { entry: ConsoleEntry; running: boolean; titleFor: (file: string) => string; closeCrisis: () => void }) {
  const { entry, running } = props;
  let body;
  if (entry.error !== undefined) {
    body = (
      <p className="console-error" role="alert">
        {entry.error}
      </p>
    );
  } else if (running && entry.reply === "") {
    body = <p className="console-waiting">…</p>;
  } else {
    body = <AnswerText text={entry.reply} mode={linkModeOf(entry, running)} />;
  }
  return (
    <article className="console-entry" data-console-entry="" aria-busy={running || undefined}>
      <div className="console-prompt" data-console-prompt="">
        {entry.prompt}
      </div>
      {entry.crisis ? <CrisisCard onClose={props.closeCrisis} /> : null}
      {entry.reasoning ? (
        <Disclosure summary="Thinking">
          <div className="console-reasoning">{entry.reasoning}</div>
        </Disclosure>
      ) : null}
      {entry.tools.map((t, i) => (
        <ToolResult key={i} tool={t} />
      ))}
      <div className="console-reply" data-console-reply="">
        {body}
      </div>
      {entry.stats ? (
        <p className="console-stats" data-console-stats="">
          {statsLine(entry.stats, props.titleFor)}
        </p>
      ) : null}
    </article>
  );
}

type Engine = ReturnType<typeof useEngine>;
type AiState = ReturnType<typeof aiState>;

// The tool list of the shown request, while it is shown and tools are on.
function useRequestTools(showRequest: boolean, mcpOn: boolean): unknown[] | null {
  const [tools, setTools] = useState<unknown[] | null>(null);
  useEffect(() => {
    if (!showRequest || !mcpOn) {
      setTools(null);
      return;
    }
    let live = true;
    call("console_tools").then(
      (list) => live && setTools(Array.isArray(list) ? list : null),
      () => live && setTools(null),
    );
    return () => {
      live = false;
    };
  }, [showRequest, mcpOn]);
  return tools;
}

/** The transcript: its entries, the one running, a prompt run into it, and Clear with its Undo. */
function useTranscript(engine: Engine) {
  const [entries, setEntries] = useState<ConsoleEntry[]>([]);
  const [runningId, setRunningId] = useState<number | null>(null);
  const entriesRef = useRef(entries);
  entriesRef.current = entries;
  const busy = useRef(false);
  const nextId = useRef(0);
  const cleared = useRef<{ notice: number; undo: number } | null>(null);

  const patch = (id: number, change: (e: ConsoleEntry) => ConsoleEntry) =>
    setEntries((list) => list.map((e) => (e.id === id ? change(e) : e)));

  // The reply, the thinking and the tool results of run-less events stream into the entry.
  const follow = (id: number) => {
    const text = (field: "reply" | "reasoning") => (p: Events["chat-token"]) => {
      if (runless(p) && typeof p.text === "string") patch(id, (e) => ({ ...e, [field]: e[field] + p.text }));
    };
    return Promise.allSettled([
      listen("chat-token", (e) => text("reply")(e.payload)),
      listen("chat-reasoning", (e) => text("reasoning")(e.payload)),
      listen("tool-result", (e) => {
        const p = e.payload as ConsoleTool;
        if (runless(p)) patch(id, (en) => ({ ...en, tools: [...en.tools, p] }));
      }),
    ]);
  };

  const runPrompt = async (prompt: string, messages: ReturnType<typeof consoleMessages>, clearCompose: () => void) => {
    const model = runningModel(engine.status);
    const id = ++nextId.current;
    busy.current = true;
    clearCompose();
    setRunningId(id);
    setEntries((list) => [...list, { id, prompt, reply: "", reasoning: "", tools: [], crisis: crisisMatch(prompt) }]);
    const subscriptions = await follow(id);
    try {
      const r = await call("chat_raw", { messages });
      patch(id, (e) => ({
        ...e,
        reply: r.reply,
        reasoning: r.reasoning,
        stats: { tokens: r.tokens, ms: r.ms, cancelled: r.cancelled, model },
        readUntrusted: r.read_untrusted === true || (Array.isArray(r.tools) && r.tools.length > 0),
        readCalendar: r.read_calendar === true || r.source === "calendar",
      }));
    } catch (err) {
      patch(id, (e) => ({ ...e, error: errorText(err) }));
    } finally {
      for (const s of subscriptions) if (s.status === "fulfilled") s.value();
      busy.current = false;
      setRunningId(null);
    }
  };

  // Leaving the screen takes back a pending "Transcript cleared." and its Undo.
  const dropCleared = () => {
    const c = cleared.current;
    if (!c) return;
    cleared.current = null;
    dismissNotice(c.notice);
    withdrawUndo(c.undo);
  };

  const clear = () => {
    if (busy.current) return;
    const gone = entriesRef.current;
    if (gone.length === 0) return;
    dropCleared();
    setEntries([]);
    const restore = () => {
      dropCleared();
      setEntries((list) => [...gone, ...list]);
    };
    const undo = offerUndo("Clear Transcript", restore);
    const notice = notify("Transcript cleared.", { action: { label: "Undo", run: restore }, ttlMs: CLEARED_NOTICE_MS });
    cleared.current = { notice, undo };
  };

  return { entries, entriesRef, runningId, busy, patch, runPrompt, clear, dropCleared };
}

/** Save transcript, with the note it leaves for a moment, or its fault. */
function useTranscriptSave(engine: Engine, instructions: string, entriesRef: { current: ConsoleEntry[] }) {
  const [saveNote, setSaveNote] = useState<{ text: string; failed: boolean } | null>(null);
  const saveTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const save = async () => {
    const rel = transcriptName(new Date());
    const model = runningModel(engine.status);
    const text = transcriptText(model ? engine.titleFor(model) : null, instructions, entriesRef.current);
    if (saveTimer.current) clearTimeout(saveTimer.current);
    setSaveNote(null);
    try {
      await call("tovrin_write_text", { rel, text });
      setSaveNote({ text: `Saved to your Tovrin folder as ${rel}.`, failed: false });
      saveTimer.current = setTimeout(() => setSaveNote(null), SAVED_NOTE_MS);
    } catch (err) {
      setSaveNote({ text: errorText(err), failed: true });
    }
  };
  return { saveNote, save, saveTimer };
}

function RunButton(props: { running: boolean; state: AiState; empty: boolean; run: () => void; stop: () => void; turnOn: () => void }) {
  if (props.running)
    return (
      <button type="button" className="button" data-console-stop="" onClick={props.stop}>
        Stop
      </button>
    );
  if (props.state === "ready")
    return (
      <button type="button" className="button primary" data-console-run="" disabled={props.empty} onClick={props.run}>
        Run
      </button>
    );
  if (props.state === "starting")
    return (
      <button type="button" className="button primary" disabled>
        Starting…
      </button>
    );
  if (props.state === "none")
    return (
      <button
        type="button"
        className="button primary"
        title="Download a model first"
        onClick={() => navigateTo({ page: "workshop", workshop: "models" })}
      >
        Get a Model
      </button>
    );
  return (
    <button type="button" className="button primary" title="Turn on the AI" onClick={props.turnOn}>
      Turn On
    </button>
  );
}

function ConsoleBar(props: {
  includeEarlier: boolean;
  setIncludeEarlier: (on: boolean) => void;
  showRequest: boolean;
  setShowRequest: (on: boolean) => void;
  instructionsOpen: boolean;
  toggleInstructions: () => void;
  instructionsSet: boolean;
  hasEntries: boolean;
  running: boolean;
  save: () => void;
  clear: () => void;
}) {
  const { instructionsOpen, instructionsSet } = props;
  return (
    <div className="console-bar">
      <label className="switch-row">
        <input type="checkbox" role="switch" checked={props.includeEarlier} onChange={(e) => props.setIncludeEarlier(e.target.checked)} />
        Include earlier messages
      </label>
      <label className="switch-row">
        <input type="checkbox" role="switch" checked={props.showRequest} onChange={(e) => props.setShowRequest(e.target.checked)} />
        Show the request
      </label>
      <button
        type="button"
        className="button"
        aria-expanded={instructionsOpen}
        aria-controls="console-instructions"
        data-console-instructions=""
        title={!instructionsOpen && instructionsSet ? "Instructions are set; they go with every prompt." : undefined}
        onClick={props.toggleInstructions}
      >
        Instructions for the AI{!instructionsOpen && instructionsSet ? " · set" : ""}
      </button>
      {props.hasEntries ? (
        <span className="console-bar-end">
          <button type="button" className="button" data-console-save="" onClick={props.save}>
            Save transcript
          </button>
          <button type="button" className="button" data-console-clear="" disabled={props.running} onClick={props.clear}>
            Clear
          </button>
        </span>
      ) : null}
    </div>
  );
}

function ConsoleStatus(props: { engine: Engine; toolsText: string }) {
  const model = runningModel(props.engine.status);
  return (
    <div className="console-status" data-console-status="">
      <span>
        {model ? `${props.engine.titleFor(model)} · ` : ""}
        <button
          type="button"
          className="link-button"
          title="Change this under Tools"
          aria-label={`${props.toolsText}. Change this under Tools`}
          onClick={() => navigateTo({ page: "workshop", workshop: "tools" })}
        >
          {props.toolsText}
        </button>
      </span>
      <span className="console-keys">{KEYS.run} to run</span>
    </div>
  );
}

function RequestSection(props: { mcpOn: boolean; text: string }) {
  return (
    <section className="section console-request" aria-labelledby="console-request" data-console-request="">
      <h2 className="section-title" id="console-request">
        Request as you send it
      </h2>
      {props.mcpOn ? <p className="section-note">{TOOLS_NOTE}</p> : null}
      <pre>{props.text}</pre>
    </section>
  );
}

export function ConsolePage() {
  const engine = useEngine();
  const { settings } = useSettings();
  const [instructions, setInstructions] = useState("");
  const [instructionsOpen, setInstructionsOpen] = useState(false);
  const [includeEarlier, setIncludeEarlier] = useState(true);
  const [showRequest, setShowRequest] = useState(false);
  const [compose, setCompose] = useState("");
  const { entries, entriesRef, runningId, busy, patch, runPrompt, clear, dropCleared } = useTranscript(engine);
  const { saveNote, save, saveTimer } = useTranscriptSave(engine, instructions, entriesRef);
  const box = useRef<HTMLTextAreaElement | null>(null);
  const end = useRef<HTMLDivElement | null>(null);

  const state = aiState(engine.status, engine.models.length > 0);
  const running = runningId !== null;
  const mcpOn = settings?.mcp_enabled === true;

  // The transcript follows its newest line.
  useEffect(() => {
    end.current?.scrollIntoView?.({ block: "nearest" });
  }, [entries]);
  const tools = useRequestTools(showRequest, mcpOn);
  useEffect(
    () => () => {
      dropCleared();
      if (saveTimer.current) clearTimeout(saveTimer.current);
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [],
  );

  const run = async () => {
    const prompt = compose.trim();
    if (prompt === "" || busy.current || state !== "ready") return;
    await runPrompt(prompt, consoleMessages(instructions, includeEarlier, entriesRef.current, prompt), () => setCompose(""));
  };
  const stop = () => {
    call("cancel_chat").catch(() => undefined);
  };
  const turnOn = async () => {
    await engine.startEngine();
    eachFrame(() => {
      const el = box.current;
      if (!el || el.disabled) return false;
      el.focus();
      return true;
    }, 60);
  };
  const onKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === "Enter" && (e.metaKey || e.ctrlKey) && !e.nativeEvent.isComposing) {
      e.preventDefault();
      void run();
    }
  };

  const shown = consoleMessages(instructions, includeEarlier, entries, compose.trim() || PROMPT_STAND_IN);
  const Approvals = consoleSlot("tool-approvals");

  return (
    <div className="page-body console-page" data-console="">
      <PageHeader title="Console" sub="Write to the AI directly and watch what it does." />
      <ConsoleBar
        {...{ includeEarlier, setIncludeEarlier, showRequest, setShowRequest, instructionsOpen, running, clear }}
        toggleInstructions={() => setInstructionsOpen((o) => !o)}
        instructionsSet={instructions.trim() !== ""}
        hasEntries={entries.length > 0}
        save={() => void save()}
      />
      {saveNote ? (
        <p className={saveNote.failed ? "console-save-note failed" : "console-save-note"} role="status" data-console-save-note="">
          {saveNote.text}
        </p>
      ) : null}
      {instructionsOpen ? (
        <div className="console-instructions">
          <label className="field-label" htmlFor="console-instructions">
            Instructions for the AI (optional)
          </label>
          <textarea
            id="console-instructions"
            className="field"
            rows={3}
            value={instructions}
            onChange={(e) => setInstructions(e.target.value)}
          />
        </div>
      ) : null}

      <section className="console-transcript" aria-label="Transcript" data-console-transcript="">
        {entries.length === 0 ? <p className="console-empty">{EMPTY_TEXT}</p> : null}
        {entries.map((e) => (
          <Entry
            key={e.id}
            entry={e}
            running={e.id === runningId}
            titleFor={engine.titleFor}
            closeCrisis={() => patch(e.id, (x) => ({ ...x, crisis: false }))}
          />
        ))}
        <div ref={end} />
      </section>

      {Approvals ? <Approvals /> : null}

      <div className="console-compose">
        <textarea
          ref={box}
          id="console-prompt"
          className="field"
          rows={3}
          aria-label="Prompt to run"
          placeholder={PLACEHOLDERS[state]}
          disabled={running || state !== "ready"}
          value={compose}
          onChange={(e) => setCompose(e.target.value)}
          onKeyDown={onKey}
        />
        <RunButton running={running} state={state} empty={compose.trim() === ""} run={() => void run()} stop={stop} turnOn={() => void turnOn()} />
      </div>
      <ConsoleStatus engine={engine} toolsText={toolState(settings)} />
      {showRequest ? <RequestSection mcpOn={mcpOn} text={requestText(shown, tools)} /> : null}
    </div>
  );
}
