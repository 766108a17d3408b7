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

export function ConsolePage() {
  const engine = useEngine();
  const { settings } = useSettings();
  const [entries, setEntries] = useState<ConsoleEntry[]>([]);
  const [runningId, setRunningId] = useState<number | null>(null);
  const [instructions, setInstructions] = useState("");
  const [instructionsOpen, setInstructionsOpen] = useState(false);
  const [includeEarlier, setIncludeEarlier] = useState(true);
  const [showRequest, setShowRequest] = useState(false);
  const [compose, setCompose] = useState("");
  const [tools, setTools] = useState<unknown[] | null>(null);
  const [saveNote, setSaveNote] = useState<{ text: string; failed: boolean } | null>(null);

  const entriesRef = useRef(entries);
  entriesRef.current = entries;
  const busy = useRef(false);
  const nextId = useRef(0);
  const box = useRef<HTMLTextAreaElement | null>(null);
  const end = useRef<HTMLDivElement | null>(null);
  const saveTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const cleared = useRef<{ notice: number; undo: number } | null>(null);

  const state = aiState(engine.status, engine.models.length > 0);
  const running = runningId !== null;
  const mcpOn = settings?.mcp_enabled === true;

  // The transcript follows its newest line.
  useEffect(() => {
    end.current?.scrollIntoView?.({ block: "nearest" });
  }, [entries]);

  // The tool list of the shown request, while it is shown and tools are on.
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

  // Leaving the screen takes back a pending "Transcript cleared." and its Undo.
  const dropCleared = () => {
    const c = cleared.current;
    if (!c) return;
    cleared.current = null;
    dismissNotice(c.notice);
    withdrawUndo(c.undo);
  };
  useEffect(
    () => () => {
      dropCleared();
      if (saveTimer.current) clearTimeout(saveTimer.current);
    },
    [],
  );

  const patch = (id: number, change: (e: ConsoleEntry) => ConsoleEntry) =>
    setEntries((list) => list.map((e) => (e.id === id ? change(e) : e)));

  const run = async () => {
    const prompt = compose.trim();
    if (prompt === "" || busy.current || state !== "ready") return;
    const model = runningModel(engine.status);
    const messages = consoleMessages(instructions, includeEarlier, entriesRef.current, prompt);
    const id = ++nextId.current;
    busy.current = true;
    setCompose("");
    setRunningId(id);
    setEntries((list) => [...list, { id, prompt, reply: "", reasoning: "", tools: [], crisis: crisisMatch(prompt) }]);
    const text = (field: "reply" | "reasoning") => (p: Events["chat-token"]) => {
      if (runless(p) && typeof p.text === "string") patch(id, (e) => ({ ...e, [field]: e[field] + p.text }));
    };
    const subscriptions = await Promise.allSettled([
      listen("chat-token", (e) => text("reply")(e.payload)),
      listen("chat-reasoning", (e) => text("reasoning")(e.payload)),
      listen("tool-result", (e) => {
        const p = e.payload as ConsoleTool;
        if (runless(p)) patch(id, (en) => ({ ...en, tools: [...en.tools, p] }));
      }),
    ]);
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

  const onKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === "Enter" && (e.metaKey || e.ctrlKey) && !e.nativeEvent.isComposing) {
      e.preventDefault();
      void run();
    }
  };

  let button;
  if (running) {
    button = (
      <button type="button" className="button" data-console-stop="" onClick={stop}>
        Stop
      </button>
    );
  } else if (state === "ready") {
    button = (
      <button type="button" className="button primary" data-console-run="" disabled={compose.trim() === ""} onClick={() => void run()}>
        Run
      </button>
    );
  } else if (state === "starting") {
    button = (
      <button type="button" className="button primary" disabled>
        Starting…
      </button>
    );
  } else if (state === "none") {
    button = (
      <button
        type="button"
        className="button primary"
        title="Download a model first"
        onClick={() => navigateTo({ page: "workshop", workshop: "models" })}
      >
        Get a Model
      </button>
    );
  } else {
    button = (
      <button type="button" className="button primary" title="Turn on the AI" onClick={() => void turnOn()}>
        Turn On
      </button>
    );
  }

  const model = runningModel(engine.status);
  const toolsText = toolState(settings);
  const instructionsSet = instructions.trim() !== "";
  const shown = consoleMessages(instructions, includeEarlier, entries, compose.trim() || PROMPT_STAND_IN);
  const Approvals = consoleSlot("tool-approvals");

  return (
    <div className="page-body console-page" data-console="">
      <PageHeader title="Console" sub="Write to the AI directly and watch what it does." />
      <div className="console-bar">
        <label className="switch-row">
          <input type="checkbox" role="switch" checked={includeEarlier} onChange={(e) => setIncludeEarlier(e.target.checked)} />
          Include earlier messages
        </label>
        <label className="switch-row">
          <input type="checkbox" role="switch" checked={showRequest} onChange={(e) => setShowRequest(e.target.checked)} />
          Show the request
        </label>
        <button
          type="button"
          className="button"
          aria-expanded={instructionsOpen}
          aria-controls="console-instructions"
          data-console-instructions=""
          title={!instructionsOpen && instructionsSet ? "Instructions are set; they go with every prompt." : undefined}
          onClick={() => setInstructionsOpen((o) => !o)}
        >
          Instructions for the AI{!instructionsOpen && instructionsSet ? " · set" : ""}
        </button>
        {entries.length > 0 ? (
          <span className="console-bar-end">
            <button type="button" className="button" data-console-save="" onClick={() => void save()}>
              Save transcript
            </button>
            <button type="button" className="button" data-console-clear="" disabled={running} onClick={clear}>
              Clear
            </button>
          </span>
        ) : null}
      </div>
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
        {button}
      </div>
      <div className="console-status" data-console-status="">
        <span>
          {model ? `${engine.titleFor(model)} · ` : ""}
          <button
            type="button"
            className="link-button"
            title="Change this under Tools"
            aria-label={`${toolsText}. Change this under Tools`}
            onClick={() => navigateTo({ page: "workshop", workshop: "tools" })}
          >
            {toolsText}
          </button>
        </span>
        <span className="console-keys">{KEYS.run} to run</span>
      </div>

      {showRequest ? (
        <section className="section console-request" aria-labelledby="console-request" data-console-request="">
          <h2 className="section-title" id="console-request">
            Request as you send it
          </h2>
          {mcpOn ? <p className="section-note">{TOOLS_NOTE}</p> : null}
          <pre>{requestText(shown, tools)}</pre>
        </section>
      ) : null}
    </div>
  );
}
