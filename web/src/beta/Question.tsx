// The two start-up questions about daily reports: the first-run question
// and the notice shown when the terms changed. Both are modal and keep the
// rest of the window out of reach until answered (or Quit).

import { useRef, useState, type ReactNode } from "react";
import { call } from "../lib/bridge";
import { useModalFocus } from "../lib/dialogs";
import { WORDMARKS, wordmarkFor } from "../lib/theme";
import { openLegal } from "../help/sheets";
import { useSettings } from "../settings/context";
import { AnswerButtons, useAnswer } from "./answer";
import "./beta.css";
import { useBetaRoot } from "./context";
import { hasEndpoint, type BetaState } from "./logic";
import { longDate } from "./reports";

/** The makers' privacy contact, a value of the build. */
export const PRIVACY_CONTACT: string = import.meta.env.VITE_TOVRIN_PRIVACY_CONTACT || "privacy@tovrin.app";

/** The footer's first sentence: where the answer is kept. */
const savedHere = (s: BetaState): string =>
  s.can_save ? "Your answer is saved on this computer." : "Tovrin cannot save your answer on this computer, so it holds only until Tovrin quits.";

function QuestionFrame(props: { label: string; heading: string; children: ReactNode; footer: string; kind: string }) {
  const { state, markAnswered } = useBetaRoot();
  const { resolvedTheme } = useSettings();
  const ref = useRef<HTMLDivElement | null>(null);
  useModalFocus(ref);
  const { busy, error, answer } = useAnswer(markAnswered);
  if (!state) return null;
  return (
    <div ref={ref} className="setup-overlay beta-question" role="dialog" aria-modal="true" aria-labelledby="beta-q-title" data-beta-question={props.kind}>
      <div className="beta-question-card">
        <img src={WORDMARKS[wordmarkFor(resolvedTheme)]} alt="Tovrin" className="beta-mark" />
        <h1 id="beta-q-title" tabIndex={-1} data-autofocus="">
          {props.heading}
        </h1>
        {props.children}
        {error ? (
          <p className="note error" role="alert" data-beta-error="">
            {error}
          </p>
        ) : null}
        <p className="button-row beta-links">
          <button type="button" className="link-button" onClick={() => openLegal("terms")}>
            Read the full terms
          </button>
          <button type="button" className="link-button" onClick={() => openLegal("privacy")}>
            Privacy policy
          </button>
        </p>
        {props.kind === "first-run" ? (
          <p className="hint">
            Reports are sent only if you choose Send, once a day, after that day has ended. Any answer accepts the beta
            terms.
          </p>
        ) : null}
        <AnswerButtons busy={busy} onAnswer={(c) => void answer(c)} />
        <div className="beta-footer">
          <p className="hint" data-beta-footer="">
            {props.footer ? `${savedHere(state)} ${props.footer}` : savedHere(state)}
          </p>
          <button type="button" className="button" disabled={busy} onClick={() => void call("quit_app").catch(() => undefined)}>
            Quit
          </button>
        </div>
      </div>
    </div>
  );
}

function summary(s: BetaState): string {
  if (s.past_sunset)
    return `This build stopped reporting after ${longDate(s.sunset)}, so it writes and sends no new report, whatever you answer. You can still read any earlier reports on the Network page.`;
  if (hasEndpoint(s))
    return "A small daily report helps us see what works and what breaks, so we can build the best Tovrin we can for everyone who uses it. It holds a random identifier, counts, version numbers and a few plain facts about your computer and how the app ran, and never anything you wrote.";
  return "This build has nowhere to send a report, so none leaves this computer, whatever you answer. Unless you choose No Thanks, it writes one small report a day that you can read on the Network page.";
}

export function FirstRunQuestion() {
  const { state } = useBetaRoot();
  const [open, setOpen] = useState(false);
  if (!state) return null;
  const notCollected = state.fields.some((f) => !f.collected);
  return (
    <QuestionFrame
      kind="first-run"
      label="Help improve Tovrin?"
      heading="Help improve Tovrin?"
      footer="You can change it any time on the Network page in the Workshop."
    >
      <p data-beta-summary="">{summary(state)}</p>
      <button type="button" className="link-button" aria-expanded={open} aria-controls="beta-q-more" onClick={() => setOpen((o) => !o)}>
        See the full list, and where reports go
      </button>
      {open ? (
        <div id="beta-q-more" className="beta-more" data-beta-more="">
          <h2>What each answer does</h2>
          <ul>
            <li>
              Send a Daily Report: Tovrin sends each report to us after its day has ended. If a send fails, it tries once
              more the next time you open Tovrin.
            </li>
            <li>Keep Reports on This Computer: each report is written here and never sent.</li>
            <li>No Thanks: no report is written and none is sent.</li>
          </ul>
          <p className="hint">
            No report is written or sent before you answer. A report written before you chose Send is never sent. You can
            change your answer at any time on the Network page.
          </p>
          <p>
            Each report is a plain text file in <code>{state.folder}</code>, written before anything is sent. The Network
            page in the Workshop shows today's report in full as it grows, and every earlier report too.
          </p>
          <p>
            <strong>The version that comes after this beta sends no report.</strong> It has no report feature at all, so
            there is nothing to switch off.
          </p>
          <h2>What a report holds</h2>
          <p className="hint">
            Here is the whole list.{notCollected ? " A line marked not collected yet shows as empty in the file today." : ""}
          </p>
          <ul data-beta-fields="">
            {state.fields.map((f) => (
              <li key={f.key}>
                <strong>{f.what}</strong>
                {f.collected ? null : <span className="tag"> not collected yet</span>}
                <br />
                <code>{f.key}</code> {f.how}
              </li>
            ))}
          </ul>
          <h2>What it never holds</h2>
          <ul>
            {state.never_held.map((t) => (
              <li key={t}>{t}</li>
            ))}
          </ul>
          <h2>Where it goes</h2>
          <p>
            {hasEndpoint(state) ? (
              <>
                If you choose Send a Daily Report, each report goes to <code>{state.endpoint}</code> after the day it
                describes has ended. Each send is listed on the Network page, with how it went. Like any website, the
                server can see the internet address each request comes from. The report itself holds none.
              </>
            ) : (
              "This build has nowhere to send a report, so a report can be written and read here and never leaves this computer."
            )}{" "}
            {state.past_sunset
              ? `This build stopped reporting after ${longDate(state.sunset)}, so no new report is written.`
              : `This build stops reporting after ${longDate(state.sunset)}.`}
          </p>
          <p>
            A random identifier is made when you choose Send a Daily Report or Keep Reports on This Computer, and every
            report holds it. If you used an earlier beta, you already have one, and it is kept. To have the reports we
            received deleted, write to our Privacy Officer at Tovrin Inc.: {PRIVACY_CONTACT}, and quote the identifier
            shown on the Network page.
          </p>
        </div>
      ) : null}
    </QuestionFrame>
  );
}

export function TermsNotice() {
  const { state } = useBetaRoot();
  if (!state?.notice) return null;
  return (
    <QuestionFrame kind="terms" label={state.notice.title} heading={state.notice.title} footer="">
      {state.notice.paragraphs.map((p, i) => (
        <p key={i}>{withFolder(p, state.folder)}</p>
      ))}
    </QuestionFrame>
  );
}

function withFolder(text: string, folder: string): ReactNode {
  const parts = text.split("{folder}");
  return parts.map((part, i) => (
    <span key={i}>
      {part}
      {i < parts.length - 1 ? <code>{folder}</code> : null}
    </span>
  ));
}
