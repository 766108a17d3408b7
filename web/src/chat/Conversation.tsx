// A chat's messages: the user's bubbles, the answers with their steps rows,
// stats and actions, the quick replies and the crisis card.

import { memo, useRef, useState, type ReactNode } from "react";
import { WindowedList } from "../lib/windowedPart";
import { call } from "../lib/bridge";
import { failureKind } from "../lib/failure";
import { useEngine } from "../engine/context";
import { displayName } from "../engine/useEngineState";
import { useHousehold } from "../household/context";
import { Dialog } from "../lib/dialogs";
import { focusNext } from "../lib/focus";
import { useShell } from "../lib/context";
import { Disclosure } from "../lib/frame";
import { useChat } from "./context";
import { AnswerText } from "./answer";
import { drawCounter } from "./draws";
import { argumentSummary, cutFilesLine, linkMode, quickReplies, rememberSuggestion, stepsCaption, tookLine, toolStep, type PageMessage, type PageStep, type Phase } from "./logic";
import { WithPageLinks } from "./pageLinks";
import { chatSlot, currentRememberSaver, Slot } from "../lib/chatSlots";
import { toolServerTitle } from "./toolTitles";

// ---- the steps row ----

function StepLine(props: { step: PageStep }) {
  const { step } = props;
  const [open, setOpen] = useState(false);
  const [text, setText] = useState<string | null>(null);
  const [note, setNote] = useState<string | null>(null);
  // Put back, here or before: the link goes and the focus moves to Details.
  const [putBackDone, setPutBackDone] = useState(false);
  const row = useRef<HTMLLIElement | null>(null);
  const tool = step.tool;
  const putBack = async () => {
    if (!tool?.putBack) return;
    const pressed = document.activeElement;
    const done = () => {
      setText(`Put back what ${tool.name} changed`);
      setNote(null);
      setPutBackDone(true);
      focusNext(pressed, () => row.current?.querySelector("button"));
    };
    try {
      await call("tool_put_back", { key: tool.putBack });
      done();
    } catch (err) {
      const kind = failureKind(err);
      if (kind === "already_put_back") {
        done();
        return;
      }
      setText(`Could not put back everything ${tool.name} changed`);
      setNote(kind === "copy_gone" ? "The old copy is no longer there." : "Tovrin could not save a file. Try Put It Back again.");
    }
  };
  const mark = step.state === "done" ? "✓" : step.state === "running" ? "•" : "";
  const args = tool ? argumentSummary(tool.arguments) : "";
  return (
    <li ref={row} data-step={step.key} data-state={step.state}>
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
          {tool.putBack && !putBackDone ? (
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
      {m.content ? <AnswerText text={m.content} mode={linkMode(stats)} /> : null}
      {m.error ? (
        <p className="reply-failed" data-reply-failed="">
          {m.failure}
        </p>
      ) : null}
      {m.error && props.newest ? (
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

/** About the height of one message, in pixels, until it is drawn. */
const MESSAGE_PX = 160;

export const Conversation = memo(function Conversation() {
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
  const list = useRef<HTMLDivElement | null>(null);
  // The room of the messages not drawn, less the gap the room itself adds.
  const room = (px: number, gap: number) => (px > 0 ? <div aria-hidden="true" style={{ height: Math.max(0, px - gap) }} /> : null);
  return (
    <WindowedList list={list} count={messages.length} estimate={MESSAGE_PX}>
      {(w) => (
    <div className="conversation" data-conversation="" ref={list}>
      {room(w.before, w.gap)}
      {messages.slice(w.first, w.end).map((m, n) => {
        const i = w.first + n;
        return (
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
        );
      })}
      {room(w.after, w.gap)}
    </div>
      )}
    </WindowedList>
  );
});
