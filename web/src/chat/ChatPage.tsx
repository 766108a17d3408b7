// The Chat page: the header with search, rename and export, the talk bar,
// the conversation (messages, steps rows, quick replies, the crisis card),
// the empty chat's hero, the picture gate, the pending files, the composer
// and the lines under it.

import { memo, useEffect, useLayoutEffect, useRef, useState, type ClipboardEvent, type KeyboardEvent, type ReactNode } from "react";
import { call, showError } from "../lib/bridge";
import { useEngine } from "../engine/context";
import { displayName } from "../engine/useEngineState";
import { useHousehold } from "../household/context";
import { navigateTo } from "../lib/navigation";
import { Dialog } from "../lib/dialogs";
import { useShell } from "../lib/context";
import { Disclosure } from "../help/sheets";
import { useChat } from "./context";
import { AnswerText, WithPageLinks } from "./answer";
import {
  argumentSummary,
  cutFilesLine,
  linkMode,
  modelMaker,
  quickReplies,
  rememberSuggestion,
  sizeGb,
  stepsCaption,
  tookLine,
  toolStep,
  type PageMessage,
  type PageStep,
  type Phase,
} from "./logic";
import { chatSlot, currentRememberSaver } from "./slots";
import { toolServerTitle } from "./useChatState";
import { KEYS } from "../lib/keys";

/** Counts how often the conversation is drawn (read by the streaming benchmark, in the preview and in the application). */
export const drawCounter = { count: 0 };
if (typeof window !== "undefined") (window as unknown as { __tovrinChatDraws: typeof drawCounter }).__tovrinChatDraws = drawCounter;

const FOLLOW_PX = 80;

function Slot(props: { name: Parameters<typeof chatSlot>[0]; [key: string]: unknown }) {
  const C = chatSlot(props.name);
  return C ? <C {...props} /> : null;
}

// ---- the steps row ----

function StepLine(props: { step: PageStep }) {
  const { step } = props;
  const [open, setOpen] = useState(false);
  const [text, setText] = useState<string | null>(null);
  const [note, setNote] = useState<string | null>(null);
  const tool = step.tool;
  const putBack = async () => {
    if (!tool?.putBack) return;
    try {
      await call("tool_put_back", { key: tool.putBack });
      setText(`Put back what ${tool.name} changed`);
      setNote(null);
    } catch (err) {
      const msg = err instanceof Error ? err.message : String(err);
      if (msg.includes("already put back")) {
        setText(`Put back what ${tool.name} changed`);
        return;
      }
      setText(`Could not put back everything ${tool.name} changed`);
      setNote(/gone/i.test(msg) ? "The old copy is no longer there." : "Tovrin could not save a file. Try Put It Back again.");
    }
  };
  const mark = step.state === "done" ? "✓" : step.state === "running" ? "•" : "";
  const args = tool ? argumentSummary(tool.arguments) : "";
  return (
    <li data-step={step.key} data-state={step.state}>
      <span className="step-mark" aria-hidden="true">
        {mark}
      </span>
      <span className="step-text">{text ?? step.text}</span>
      {step.detail?.map((d, i) => (
        <span key={i} className="step-detail">
          {d}
        </span>
      ))}
      {tool ? (
        <span className="step-tool">
          <button type="button" className="link-button" aria-expanded={open} onClick={() => setOpen(!open)}>
            {open ? "Hide details" : "Details"}
          </button>
          {tool.putBack ? (
            <button type="button" className="link-button" title="Puts each file back as it was before this call." onClick={() => void putBack()}>
              Put It Back
            </button>
          ) : null}
          {open ? (
            <span className="step-call" data-tool-details="">
              <code>
                {tool.server}/{tool.tool}
                {args ? ` (${args})` : ""}
              </code>
              <span className="step-result">{tool.result}</span>
            </span>
          ) : null}
          {note ? <span className="step-detail">{note}</span> : null}
        </span>
      ) : null}
    </li>
  );
}

function StepsRow(props: { steps: PageStep[]; phase: Phase; fromStaff: boolean; starting: boolean }) {
  const [open, setOpen] = useState(false);
  const caption = stepsCaption(props.steps, props.phase, props.fromStaff, props.starting);
  if (!caption) return null;
  const anyTool = props.steps.some((s) => s.key.startsWith("tool:"));
  return (
    <div className="steps-row" data-steps-row="" data-phase={props.phase}>
      <button type="button" className={`steps-caption${props.phase === "waiting" ? " halo" : ""}`} aria-expanded={open} onClick={() => setOpen(!open)}>
        <span data-steps-caption="">{caption ?? ""}</span>
        <span className="sr-only">{open ? "Hide steps" : "Show steps"}</span>
      </button>
      {open ? (
        <div className="steps-list" aria-label="Tovrin's steps for this answer" role="region">
          <ul>
            {props.steps.map((s) => (
              <StepLine key={s.key} step={s} />
            ))}
          </ul>
          {anyTool ? (
            <p className="steps-note">
              <WithPageLinks text="A tool can reach its own service, and Workshop > Network lists every tool call." />
            </p>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}

// ---- the crisis card ----

export function CrisisCard(props: { onClose: () => void }) {
  return (
    <section className="crisis-card" data-crisis-card="" aria-label="Talk to someone">
      <h3>Talk to someone</h3>
      <p>You can reach help right now, day or night.</p>
      <div className="crisis-blocks">
        <div>
          <h4>United States</h4>
          <p>988 Suicide &amp; Crisis Lifeline</p>
          <p>Call or text 988. You can text in English or Spanish.</p>
          <a href="https://988lifeline.org/chat/" data-live-link="">
            Chat online (United States)
          </a>
        </div>
        <div>
          <h4>Canada</h4>
          <p>9-8-8: Suicide Crisis Helpline</p>
          <p>Call or text 9-8-8 in English or French.</p>
          <a href="https://988.ca/" data-live-link="">
            Visit 9-8-8 online
          </a>
        </div>
      </div>
      <p>If you are in immediate danger, call 911 or your local emergency number.</p>
      <button type="button" className="button" onClick={props.onClose}>
        Close
      </button>
    </section>
  );
}

// ---- one message ----

function RememberSheet(props: { text: string; onClose: () => void }) {
  const [text, setText] = useState(props.text);
  const [said, setSaid] = useState<string | null>(null);
  const save = async () => {
    const saver = currentRememberSaver();
    if (!saver) return;
    const failure = await saver(text.trim());
    setSaid(failure === null ? "Remembered." : `Not remembered. ${failure}`);
  };
  return (
    <Dialog title="Remember this" onClose={props.onClose}>
      <label className="field">
        <span>What to remember</span>
        <textarea value={text} onChange={(e) => setText(e.target.value)} rows={3} />
      </label>
      <p className="hint">Keep just the part worth remembering. Tovrin looks it up when needed.</p>
      {said ? <p role="status">{said}</p> : null}
      <div className="button-row">
        <button type="button" className="button" onClick={props.onClose}>
          Cancel
        </button>
        <button type="button" className="button primary" disabled={text.trim() === ""} onClick={() => void save()}>
          Remember
        </button>
      </div>
    </Dialog>
  );
}

function Actions(props: { children: ReactNode }) {
  return <div className="message-actions">{props.children}</div>;
}

function CopyButton(props: { text: string }) {
  const { copyText } = useShell();
  const [copied, setCopied] = useState(false);
  return (
    <button
      type="button"
      className="link-button"
      onClick={() =>
        void copyText(props.text).then((ok) => {
          if (!ok) return;
          setCopied(true);
          setTimeout(() => setCopied(false), 1600);
        })
      }
    >
      {copied ? "Copied" : "Copy"}
    </button>
  );
}

const Message = memo(function Message(props: {
  m: PageMessage;
  index: number;
  newest: boolean;
  phase: Phase;
  running: boolean;
  starting: boolean;
  canRun: boolean;
  editing: boolean;
  crisis: boolean;
  strongerLine: string | null;
}) {
  const chat = useChat();
  const engine = useEngine();
  const [remember, setRemember] = useState<string | null>(null);
  const { m } = props;
  const Sheet = chatSlot("remember-sheet") ?? RememberSheet;
  const canRemember = Sheet !== RememberSheet || currentRememberSaver() !== null;
  if (m.role === "user") {
    return (
      <article className="message user" data-role="user" data-index={props.index}>
        <div className="bubble">{m.content}</div>
        {m.attachments && m.attachments.length > 0 ? (
          <div className="message-files">
            {m.attachments.map((a) =>
              a.kind === "image" && a.data_url ? (
                <img key={a.name} className="thumb" src={a.data_url} alt={a.name} title={a.name} />
              ) : (
                <span key={a.name} className="file-chip">
                  {a.name}
                </span>
              ),
            )}
          </div>
        ) : null}
        {!props.running ? (
          <Actions>
            <CopyButton text={m.content} />
            <button type="button" className="link-button" onClick={() => chat.edit(props.index)}>
              Edit
            </button>
            {canRemember ? (
              <button type="button" className="link-button" title="Choose what to remember" onClick={() => setRemember(rememberSuggestion(m.content))}>
                Remember
              </button>
            ) : null}
          </Actions>
        ) : null}
        {remember !== null ? <Sheet text={remember} onClose={() => setRemember(null)} /> : null}
      </article>
    );
  }
  const phase: Phase = props.newest && props.running ? props.phase : m.error ? "error" : "done";
  const stats = m.stats;
  const steps = m.steps && m.steps.length > 0 ? m.steps : (m.tools ?? []).map((t) => toolStep(t, toolServerTitle(t.server)));
  const showSteps = steps.length > 0 && (!m.appLine || (props.newest && props.running)) ? true : props.newest && props.running;
  const modelTitle = stats?.model ? displayName(stats.model, engine.catalog, engine.installed) : null;
  const chips =
    props.newest && !props.running && props.canRun && !props.editing && m.appLine && !m.error ? quickReplies(m.content) : [];
  return (
    <article className="message assistant" data-role="assistant" data-index={props.index} data-error={m.error ? "" : undefined}>
      {props.crisis ? <CrisisCard onClose={chat.closeCrisis} /> : null}
      {m.reasoning ? <Disclosure summary="Thinking">{m.reasoning}</Disclosure> : null}
      {showSteps ? <StepsRow steps={steps} phase={phase} fromStaff={Boolean(stats?.asked)} starting={props.starting} /> : null}
      {m.error ? (
        <p className="reply-failed" data-reply-failed="">
          {m.content}
        </p>
      ) : m.content ? (
        <AnswerText text={m.content} mode={linkMode(stats)} />
      ) : null}
      {m.error ? (
        <Actions>
          <button type="button" className="link-button" disabled={!props.canRun && !chat.canTurnOn} onClick={chat.rerun}>
            Try again
          </button>
        </Actions>
      ) : null}
      {!m.error && m.content && stats ? (
        <div className="answer-foot" data-answer-foot="">
          {stats.source === "calendar" ? <span>Read from your calendar</span> : stats.source ? <span>Answered by Tovrin, not the AI</span> : null}
          {stats.asked ? <span>Answered by {stats.asked}</span> : null}
          {!stats.source && stats.cutFiles.length > 0 && stats.cutChars ? <span>{cutFilesLine(stats.cutFiles, stats.cutChars)}</span> : null}
          {!stats.source && !m.appLine ? <span data-took="">{tookLine(stats.ms, modelTitle, stats.cancelled)}</span> : null}
          <Actions>
            <CopyButton text={m.content} />
            {canRemember ? (
              <button type="button" className="link-button" title="Choose what to remember" onClick={() => setRemember(rememberSuggestion(m.content))}>
                Remember
              </button>
            ) : null}
            {props.newest && props.canRun && !props.running ? (
              <button type="button" className="link-button" onClick={chat.rerun}>
                Ask again
              </button>
            ) : null}
            {props.newest && props.canRun && !props.running && props.strongerLine !== null ? (
              <span className="stronger">
                <button type="button" className="link-button" onClick={chat.tryStronger}>
                  Try with a stronger model
                </button>
                <span className="hint">{props.strongerLine}</span>
              </span>
            ) : null}
          </Actions>
        </div>
      ) : null}
      {stats?.rememberId ? <Slot name="memory-proposal" id={stats.rememberId} /> : null}
      <Slot name="draft-staff" message={m} />
      {chips.length > 0 ? (
        <div className="quick-replies" data-quick-replies="">
          {chips.map((c) => (
            <button key={c} type="button" className="chip" onClick={() => chat.send(c)}>
              {c}
            </button>
          ))}
        </div>
      ) : null}
      {remember !== null ? <Sheet text={remember} onClose={() => setRemember(null)} /> : null}
    </article>
  );
});

// ---- the conversation ----

const Conversation = memo(function Conversation() {
  const chat = useChat();
  const household = useHousehold();
  const engine = useEngine();
  drawCounter.count += 1;
  const { messages, busy, shownRun, phase, starting, crisisIndex, choice, editIndex } = chat;
  const running = busy && shownRun !== null;
  const lastUser = [...messages].reverse().find((x) => x.role === "user");
  const lastHadPicture = Array.isArray(lastUser?.payload) && lastUser.payload.some((p) => p.type === "image_url");
  const memberModel = typeof household.activeAgent?.model === "string" && household.activeAgent.model !== "";
  let strongerLine: string | null = null;
  if (choice?.stronger && !lastHadPicture && !memberModel) {
    strongerLine = choice.stronger.line;
    const settingsAuto = choice.chat_model !== null;
    if (settingsAuto && choice.stronger.fits_now && choice.chat_model) {
      strongerLine += ` Your next message goes back to ${displayName(choice.chat_model, engine.catalog, engine.installed)}.`;
    }
  }
  return (
    <div className="conversation" data-conversation="">
      {messages.map((m, i) => (
        <Message
          key={i}
          m={m}
          index={i}
          newest={i === messages.length - 1}
          phase={phase}
          running={running}
          starting={starting}
          canRun={chat.canRun}
          editing={editIndex !== null}
          crisis={crisisIndex !== null && i === crisisIndex + 1}
          strongerLine={strongerLine}
        />
      ))}
    </div>
  );
});

// ---- the hero of an empty chat ----

const FOCUS_CHIPS: Record<string, { text: string; staff?: string }> = {
  meals: { text: "What can I cook tonight with what I have?", staff: "home-chef" },
  money: { text: "What did we spend on groceries this month?", staff: "home-accountant" },
  property: { text: "What renews or expires in the next ninety days?", staff: "property-records" },
  school: { text: "Quiz me on this week's chapter.", staff: "family-educator" },
  garden: { text: "What needs watering this week?", staff: "garden-lawn" },
  work: { text: "Help me plan my week in three priorities." },
  calendar: { text: "Draft a family schedule for the weekend." },
};

function Hero(props: { turnOn: () => void }) {
  const chat = useChat();
  const engine = useEngine();
  const household = useHousehold();
  const agent = household.activeAgent;
  const description = typeof agent?.description === "string" ? agent.description : null;
  const remote = engine.status.state === "running_remote";
  if (engine.models.length === 0 && !remote) {
    const rec = engine.catalog.find((c) => c.recommended_default) ?? engine.catalog[0];
    const progress = rec ? engine.progress[rec.id] : undefined;
    const downloading = progress !== undefined && !progress.done;
    return (
      <section className="hero" data-hero="download">
        <h2>Your private AI, on this computer.</h2>
        <p>No account and no subscription.</p>
        {engine.engineProbe && !engine.engineProbe.ok ? (
          <p className="hero-error">This copy of Tovrin cannot start the AI. Download Tovrin again and replace this copy.</p>
        ) : downloading ? (
          <p>
            Downloading the AI… <progress max={progress.total || 1} value={progress.downloaded} />
          </p>
        ) : rec ? (
          <button
            type="button"
            className="button primary"
            onClick={() => call("download_model", { modelId: rec.id }).catch((err) => showError(err, "Download failed"))}
          >
            Download the AI ({sizeGb(rec.size_bytes + rec.mmproj_size)})
          </button>
        ) : null}
        <p>
          <a
            href="#"
            onClick={(e) => {
              e.preventDefault();
              navigateTo({ page: "workshop", workshop: "engine" });
            }}
          >
            Connect another computer's AI
          </a>
        </p>
        <Disclosure summary="How this works">
          <p>Your chats are answered on this computer. Tovrin keeps no cloud copy of them.</p>
          <p>
            If you connect another computer's AI, your chats, and anything you ask the AI to do, such as filing or tidying memory, go to that
            computer. So do the routines you schedule, even when they run while you are away.
          </p>
          <p>A tool you turn on can reach its own service. Tovrin says so where you turn it on.</p>
          <Slot name="hero-beta" />
          <p>Your saved chats and notes are plain files on this computer.</p>
          <p>
            <WithPageLinks text="Workshop > Network lists the requests Tovrin makes to other computers and services." />
          </p>
        </Disclosure>
      </section>
    );
  }
  if (!chat.canRun) {
    const failed = engine.status.state === "failed" ? firstLineOf(engine.status.message) : null;
    return (
      <section className="hero" data-hero="off">
        <h2>{agent ? agent.name : "Ready when you are."}</h2>
        <p>{agent && description ? description : chat.canTurnOn ? "Write a message and Tovrin turns the AI on." : "Turn on the AI to start chatting."}</p>
        <button type="button" className="button primary" disabled={engine.status.state === "starting"} onClick={props.turnOn}>
          {engine.status.state === "starting" ? "Starting…" : "Turn On"}
        </button>
        {failed ? <p className="hero-error">{failed}</p> : null}
      </section>
    );
  }
  const focus = Array.isArray(household.profile?.focus) ? (household.profile.focus as string[]) : [];
  const chips = [{ text: "What can Tovrin do?" } as { text: string; staff?: string }, ...focus.map((f) => FOCUS_CHIPS[f]).filter((c) => c !== undefined).slice(0, 3)];
  return (
    <section className="hero" data-hero="on">
      <h2>{agent ? agent.name : "Ask anything."}</h2>
      <p>{agent && description ? description : "Drop a file or a photo onto the window to ask about it."}</p>
      {!agent ? (
        <div className="chips">
          {chips.map((c) => (
            <button
              key={c.text}
              type="button"
              className="chip"
              onClick={() => {
                const member = c.staff ? household.agents.find((a) => a.id === c.staff) : undefined;
                chat.newChat(member ?? null);
                chat.setComposer(c.text);
              }}
            >
              {c.text}
            </button>
          ))}
        </div>
      ) : null}
    </section>
  );
}

const firstLineOf = (text: string) => (text.split("\n").find((l) => l.trim() !== "") ?? "").trim();

// ---- the picture gate ----

function PictureGate() {
  const chat = useChat();
  const engine = useEngine();
  const [downloading, setDownloading] = useState<string | null>(null);
  const seeing = [...engine.installed].filter((m) => m.vision).sort((a, b) => a.size_bytes - b.size_bytes)[0];
  const offer = engine.catalog.find((c) => c.vision && c.fit !== "red") ?? engine.catalog.find((c) => c.vision);
  const progress = downloading ? engine.progress[downloading] : undefined;
  return (
    <section className="picture-gate" data-picture-gate="" aria-label="Picture">
      <p>This message has a picture. The model in use cannot see pictures.</p>
      {seeing ? (
        <p>
          <WithPageLinks text={`${displayName(seeing.file, engine.catalog, engine.installed)} can see them. Turn on Switch models automatically in Workshop > Engine.`} />
        </p>
      ) : offer ? (
        <>
          <p>
            {offer.name}, by {modelMaker(offer.name)}, can see them. It is a {sizeGb(offer.size_bytes + offer.mmproj_size)} download.
          </p>
          {progress?.done ? (
            <>
              <p>Downloaded. Press Send again.</p>
              <button
                type="button"
                className="button primary"
                onClick={() => {
                  void engine.refreshModels();
                  chat.closeGate();
                }}
              >
                Done
              </button>
            </>
          ) : downloading ? (
            <label>
              Downloading the picture model <progress max={progress?.total || 1} value={progress?.downloaded ?? 0} />
            </label>
          ) : (
            <button
              type="button"
              className="button primary"
              onClick={() => {
                setDownloading(offer.id);
                call("download_model", { modelId: offer.id }).catch((err) => {
                  setDownloading(null);
                  showError(err, "Download failed");
                });
              }}
            >
              Download {offer.name}
            </button>
          )}
        </>
      ) : null}
      <button type="button" className="button" onClick={chat.removePictures}>
        Remove Picture
      </button>
    </section>
  );
}

// ---- header, talk bar, composer and footer ----

function MistakesSheet(props: { onClose: () => void }) {
  return (
    <Dialog title="AI can make mistakes" onClose={props.onClose}>
      <p>Tovrin is an AI assistant. Most of the time it helps. Sometimes it makes mistakes.</p>
      <p>Tovrin can:</p>
      <ul>
        <li>misunderstand what you meant</li>
        <li>sound very sure when it is wrong</li>
        <li>mix up similar names or dates</li>
        <li>say it did something it did not do</li>
      </ul>
      <p>For anything that matters, like health, money, safety or legal questions, check the answer yourself or ask a professional.</p>
      <p>
        Tovrin asks before a tool reaches outside this computer or changes your files. You can let a low-risk tool run without asking. Read each
        card before you answer. Afterwards, check that it did what you meant.
      </p>
      <p>You are always in charge. If something looks wrong, tell Tovrin or turn that tool off.</p>
      <div className="button-row">
        <button type="button" className="button primary" onClick={props.onClose}>
          Got It
        </button>
      </div>
    </Dialog>
  );
}

function ContextGauge() {
  const { contextUse, messages } = useChat();
  const pct = contextUse && contextUse.window > 0 ? Math.min(100, Math.round((contextUse.used / contextUse.window) * 100)) : null;
  const title =
    (pct !== null
      ? `The context window is how much of a chat the AI can read at once. It is ${pct}% full.`
      : messages.length === 0
        ? "Nothing in this chat is in the context window yet."
        : "Tovrin will measure the context window when it next answers.") + " You can change it in Workshop > Engine, under Context length.";
  return (
    <span className={`context-gauge${pct !== null && pct >= 75 ? " high" : ""}`} title={title} data-context-gauge="">
      {pct !== null && pct >= 90 ? "Context nearly full" : "Context"} {pct === null ? "–" : `${pct}%`}
    </span>
  );
}

function Composer(props: { turnOn: () => void }) {
  const chat = useChat();
  const engine = useEngine();
  const household = useHousehold();
  const { composerRef } = useShell();
  const agent = household.activeAgent;
  const box = composerRef;
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    el.style.height = "auto";
    el.style.height = `${Math.min(200, el.scrollHeight)}px`;
  }, [chat.composer, box]);
  const replying = chat.busy && chat.shownRun !== null;
  const other = chat.otherChat;
  const startingEngine = engine.status.state === "starting" || chat.starting;
  const disabled = !chat.canRun && !chat.canTurnOn;
  const placeholder = chat.canRun
    ? agent
      ? `Ask your ${agent.name}…`
      : "Message your AI…"
    : startingEngine
      ? "Starting the AI…"
      : engine.models.length > 0
        ? "The AI is off. Press Turn On to continue this chat."
        : "No model yet. Press Get a Model.";
  const nothing = chat.composer.trim() === "" && chat.pending.length === 0;
  const onKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === "Enter" && !e.shiftKey && !e.nativeEvent.isComposing) {
      e.preventDefault();
      if (!chat.busy) chat.send();
      return;
    }
    if (e.key === "Escape") {
      if (replying) {
        e.preventDefault();
        chat.stop();
      } else if (chat.editIndex !== null) {
        e.preventDefault();
        chat.cancelEdit();
      } else if (agent && chat.composer === "" && chat.pending.length === 0) {
        e.preventDefault();
        household.leaveAgent("escape");
      }
    }
  };
  const onPaste = (e: ClipboardEvent<HTMLTextAreaElement>) => {
    const files = Array.from(e.clipboardData?.files ?? []);
    if (files.length === 0) return;
    e.preventDefault();
    chat.pasteFiles(files);
  };
  let button: ReactNode;
  if (replying) {
    button = (
      <button type="button" className="button" data-stop="" onClick={chat.stop}>
        Stop
      </button>
    );
  } else if (!chat.canRun && engine.models.length > 0) {
    button = (
      <button type="button" className="button primary" disabled={startingEngine} onClick={props.turnOn}>
        {startingEngine ? "Starting…" : "Turn On"}
      </button>
    );
  } else if (!chat.canRun) {
    button = (
      <button type="button" className="button primary" onClick={() => navigateTo({ page: "workshop", workshop: "models" })}>
        Get a Model
      </button>
    );
  } else {
    button = (
      <button type="button" className="button primary" data-send="" disabled={chat.busy || nothing} onClick={() => chat.send()}>
        Send
      </button>
    );
  }
  return (
    <div className="composer-area" data-composer-area="">
      <Slot name="tool-approvals" />
      {chat.gate?.open ? <PictureGate /> : null}
      {chat.editIndex !== null ? (
        <div className="edit-banner" data-editing="">
          Editing your message. Send replaces it and every reply after it. Cancel keeps everything.
          <button type="button" className="link-button" onClick={chat.cancelEdit}>
            Cancel
          </button>
        </div>
      ) : null}
      {chat.pending.length > 0 ? (
        <div className="pending-files" data-pending-files="">
          {chat.pending.map((a) => (
            <span key={a.name} className="file-chip" data-chip={a.name}>
              {a.kind === "image" && a.data_url ? <img className="thumb small" src={a.data_url} alt="" /> : null}
              <span>
                {a.name}
                {a.truncated ? " · only the first part is read" : ""}
              </span>
              <button type="button" className="icon-button" aria-label={`Remove ${a.name}`} onClick={() => chat.removePending(a.name)}>
                ×
              </button>
            </span>
          ))}
        </div>
      ) : null}
      <div className="composer" data-message-box="">
        <button
          type="button"
          className="icon-button attach"
          title="Attach a file or picture"
          aria-label="Attach a file or picture"
          disabled={disabled}
          onClick={chat.pickFiles}
        >
          +
        </button>
        <label htmlFor="message-box" className="sr-only">
          Message
        </label>
        <textarea
          id="message-box"
          ref={composerRef}
          rows={1}
          placeholder={placeholder}
          disabled={disabled}
          value={chat.composer}
          onChange={(e) => chat.setComposer(e.target.value)}
          onKeyDown={onKey}
          onPaste={onPaste}
        />
        {button}
      </div>
      {other ? (
        <p className="composer-hint" data-other-chat="">
          Tovrin is answering in{" "}
          {other.title && other.id ? (
            <button type="button" className="link-button" onClick={() => chat.openChat(other.id!)}>
              {other.title}
            </button>
          ) : (
            "another chat"
          )}
          . You can send when it is done.
        </p>
      ) : (
        <p className="composer-hint">{replying ? `Esc stops the reply. Keep typing and press ${KEYS.send} when it finishes.` : `${KEYS.send} to send, ${KEYS.newLine} for a new line`}</p>
      )}
    </div>
  );
}

function Footer() {
  const [sheet, setSheet] = useState(false);
  return (
    <div className="chat-footer">
      <Slot name="model-choice" />
      <Slot name="calendar-line" />
      <ContextGauge />
      <span className="mistakes">
        AI can make mistakes. Check anything important.{" "}
        <button type="button" className="link-button" onClick={() => setSheet(true)}>
          Learn more
        </button>
      </span>
      {sheet ? <MistakesSheet onClose={() => setSheet(false)} /> : null}
    </div>
  );
}

function Header(props: { turnOn: () => void }) {
  const chat = useChat();
  const engine = useEngine();
  const household = useHousehold();
  const saved = chat.chatId !== null;
  const row = chat.rows.find((r) => r.id === chat.chatId);
  const agent = household.activeAgent;
  const title = saved ? row?.title || "Untitled" : chat.temporary ? "Temporary chat" : agent ? agent.name : "New chat";
  const MemorySheet = chatSlot("memory-sheet");
  const [memoryOpen, setMemoryOpen] = useState(false);
  return (
    <header className="chat-header">
      <h1 className="chat-page-title" tabIndex={-1} data-page-title="" data-chat-title="">
        {title}
      </h1>
      <input
        ref={chat.searchRef}
        type="search"
        className="chat-search"
        placeholder="Search chats"
        aria-label="Search chats"
        aria-busy={chat.searching || undefined}
        value={chat.search}
        onChange={(e) => chat.setSearch(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Escape") {
            e.preventDefault();
            chat.setSearch("");
            (e.target as HTMLInputElement).blur();
          }
        }}
      />
      {!chat.canRun && engine.models.length > 0 ? (
        <button type="button" className="button small" disabled={engine.status.state === "starting"} onClick={props.turnOn}>
          {engine.status.state === "starting" ? "Starting…" : "Turn On"}
        </button>
      ) : null}
      {saved ? (
        <>
          <button type="button" className="button small" onClick={chat.rename}>
            Rename
          </button>
          <button type="button" className="button small" onClick={chat.exportChat}>
            Export
          </button>
        </>
      ) : (
        <>
          <label className="switch" title="This chat is not saved.">
            <input type="checkbox" checked={chat.temporary} onChange={(e) => chat.setTemporary(e.target.checked)} />
            Temporary
          </label>
          {MemorySheet ? (
            <button type="button" className="button small" title="Read and edit what your AI remembers" onClick={() => setMemoryOpen(true)}>
              Memory…
            </button>
          ) : null}
        </>
      )}
      {memoryOpen && MemorySheet ? <MemorySheet onClose={() => setMemoryOpen(false)} /> : null}
    </header>
  );
}

function TalkBar() {
  const household = useHousehold();
  const agent = household.activeAgent;
  const left = household.leftNotice;
  if (agent) {
    const folders = Array.isArray(agent.folders) ? (agent.folders as string[]) : [];
    return (
      <div className="talk-bar" data-talk-bar="">
        <span>Talking to {agent.name}</span>
        {folders.map((f) => (
          <button key={f} type="button" className="link-button" onClick={() => call("reveal_path", { path: f }).catch((err) => showError(err))}>
            {f}
          </button>
        ))}
        <button type="button" className="button small" title="Go back to your regular chat" onClick={() => household.leaveAgent("button")}>
          Leave <kbd>esc</kbd>
        </button>
      </div>
    );
  }
  if (left) {
    return (
      <div className="talk-bar" data-talk-bar="left" onMouseEnter={household.holdLeftNotice} onMouseLeave={household.releaseLeftNotice}>
        <span>Talking to Tovrin again</span>
        <button type="button" className="link-button" onClick={() => household.selectAgent(left.agent)}>
          Talk to {left.agent.name} again
        </button>
      </div>
    );
  }
  return null;
}

export const ChatPage = memo(function ChatPage() {
  const chat = useChat();
  const engine = useEngine();
  const scrollRef = useRef<HTMLDivElement | null>(null);
  const [away, setAway] = useState(false);
  const following = useRef(true);

  const turnOn = () => {
    void (async () => {
      let file: string | null = null;
      try {
        file = (await call("auto_status"))?.chat_model ?? null;
      } catch {
        file = null;
      }
      file = file ?? engine.models[0] ?? null;
      if (!file) return;
      try {
        const st = await call("engine_start", { modelFile: file });
        if (st) engine.setStatus(st);
      } catch (err) {
        showError(err, "The AI did not start");
      }
    })();
  };

  // Follows new content while within 80 pixels of the bottom: a new message,
  // the stream, and what a message draws once its own answer comes (the
  // Remember card after its proposal has loaded). The event of a scroll this
  // page made can come after more has drawn; only scrolling up from where the
  // page put itself leaves the bottom.
  const followedTo = useRef(0);
  const toBottom = (scroller: HTMLElement) => {
    scroller.scrollTop = scroller.scrollHeight;
    followedTo.current = scroller.scrollTop;
  };
  useEffect(() => {
    const page = scrollRef.current;
    const scroller = page?.closest<HTMLElement>("[data-scroll]");
    if (!page || !scroller) return;
    const onScroll = () => {
      if (following.current && scroller.scrollTop >= followedTo.current) return;
      const gap = scroller.scrollHeight - scroller.scrollTop - scroller.clientHeight;
      following.current = gap <= FOLLOW_PX;
      setAway(!following.current);
    };
    scroller.addEventListener("scroll", onScroll);
    const ro =
      typeof ResizeObserver !== "undefined"
        ? new ResizeObserver(() => {
            if (following.current) toBottom(scroller);
          })
        : null;
    // The page grows with new content; the composer grows upward with
    // pending files and the picture card.
    ro?.observe(page);
    const area = page.querySelector("[data-composer-area]");
    if (area) ro?.observe(area);
    return () => {
      scroller.removeEventListener("scroll", onScroll);
      ro?.disconnect();
    };
  }, []);
  const jump = () => {
    const scroller = scrollRef.current?.closest<HTMLElement>("[data-scroll]");
    if (scroller) toBottom(scroller);
    following.current = true;
    setAway(false);
  };
  const count = chat.messages.length;
  const lastRole = chat.messages[count - 1]?.role;
  useEffect(() => {
    // Sending and opening a chat jump to the bottom.
    if (lastRole === "user" || chat.phase === "waiting") jump();
  }, [count, lastRole, chat.phase, chat.chatId]);

  return (
    <div className="page-body chat-page" ref={scrollRef} data-chat-page="">
      <Header turnOn={turnOn} />
      <TalkBar />
      {count === 0 ? <Hero turnOn={turnOn} /> : <Conversation />}
      {away ? (
        <button type="button" className="button small jump" onClick={jump}>
          Jump to Latest
        </button>
      ) : null}
      <Composer turnOn={turnOn} />
      <Footer />
    </div>
  );
});
