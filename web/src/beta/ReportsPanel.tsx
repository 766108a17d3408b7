// The "Beta reports" section of the Network screen: the household's answer
// and how to change it, what a report holds and where it goes, and every
// report written here with how its sending went.

import { useCallback, useEffect, useRef, useState } from "react";
import { call, errorText } from "../lib/bridge";
import { AnswerButtons, useAnswer } from "./answer";
import "./beta.css";
import { asBetaState, hasEndpoint, type BetaChoice, type BetaState } from "./logic";
import { ANSWERS, canRetry, currentAnswer, folderCrumbs, longDate, newestFirst, rowDetail, rowStatus, shortDate, type RowKind } from "./reports";
import { capitalise } from "../lib/helpers";

export const ADDRESS_COPIED_MS = 2_500;
const RULE = "If you choose Send a Daily Report, each report is sent once, after the day it describes has ended.";
const DOES: Record<BetaChoice | "none", string> = {
  send: "Each report is sent after its day has ended.",
  keep: "Each report is written here and never sent.",
  off: "Tovrin writes no report and sends none.",
  none: "No report is written or sent until you answer.",
};
const SEND_RULE: Record<BetaChoice | "none", string> = {
  send: "Each report is sent once, after the day it describes has ended.",
  keep: `Nothing is sent while your answer is Keep Reports on This Computer. ${RULE}`,
  off: `Nothing is sent while your answer is No Thanks. ${RULE}`,
  none: `Nothing is sent until you answer. ${RULE}`,
};
const LAPTOP = (
  <svg width="14" height="14" viewBox="0 0 16 16" aria-hidden="true" className="beta-mark-icon">
    <rect x="3" y="3" width="10" height="7" rx="1" fill="none" stroke="currentColor" strokeWidth="1.4" />
    <path d="M1.5 12.5h13" stroke="currentColor" strokeWidth="1.4" strokeLinecap="round" />
  </svg>
);
const MARKS: Record<RowKind, React.ReactNode> = { sent: "↗", failed: "◯", kept: LAPTOP, stays: LAPTOP, today: "•", waiting: null };

type Report = BetaState["reports"][number];
type Key = BetaChoice | "none";

/** The beta's state as the backend tells it, again after each change. */
function useBetaState() {
  const [state, setState] = useState<BetaState | null>(null);
  const reload = useCallback(async () => {
    try {
      setState(asBetaState(await call("beta_state")));
    } catch {
      setState(null);
    }
  }, []);
  useEffect(() => void reload(), [reload]);
  return { state, reload };
}

/** Copying the address, with "Copied" for a moment or the fault. */
function useAddressCopy(copyText: (text: string) => Promise<boolean>) {
  const [copy, setCopy] = useState<"none" | "copied" | "failed">("none");
  const copyTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (copyTimer.current) clearTimeout(copyTimer.current);
  }, []);
  const copyAddress = async (address: string) => {
    const ok = await copyText(address);
    if (copyTimer.current) clearTimeout(copyTimer.current);
    setCopy(ok ? "copied" : "failed");
    if (ok) copyTimer.current = setTimeout(() => setCopy("none"), ADDRESS_COPIED_MS);
  };
  return { copy, copyAddress };
}

function AnswerCard(props: { state: BetaState; choice: BetaChoice | null; answering: boolean; answerError: string | null | undefined; answer: (c: BetaChoice) => void }) {
  const { state, choice } = props;
  const key = choice ?? "none";
  return (
    <div className="card beta-answer-card" data-beta-answer={key}>
      <h3 className="small-heading">Your answer</h3>
      <p>
        <strong>{ANSWERS.find((a) => a.choice === choice)?.label ?? "Not answered yet"}</strong>
      </p>
      <p className="hint">
        {DOES[key]}{" "}
        {state.past_sunset
          ? `This build stopped reporting after ${longDate(state.sunset)}. No new reports are written.`
          : `This build stops reporting after ${longDate(state.sunset)}.`}
      </p>
      {choice ? (
        <ChangeAnswer current={choice} busy={props.answering} onAnswer={props.answer} />
      ) : (
        <AnswerButtons busy={props.answering} onAnswer={props.answer} />
      )}
      {props.answerError ? (
        <p className="note error" role="alert">
          {props.answerError}
        </p>
      ) : null}
    </div>
  );
}

function HoldsExplain(props: { state: BetaState }) {
  const { state } = props;
  return (
    <div className="beta-explain" data-beta-explain="holds">
      <div className="beta-columns">
        <div>
          <h3 className="small-heading">It holds</h3>
          <ul>
            {state.fields.map((f) => (
              <li key={f.key}>{f.what}</li>
            ))}
          </ul>
        </div>
        <div>
          <h3 className="small-heading">It never holds</h3>
          <ul>
            {state.never_held.map((t) => (
              <li key={t}>{capitalise(t)}</li>
            ))}
          </ul>
        </div>
      </div>
      <p>
        {state.install_id ? (
          <>
            This install's identifier <span className="mono">{state.install_id}</span>
          </>
        ) : (
          "No identifier has been made yet. One is made if you choose Send a Daily Report or Keep Reports on This Computer."
        )}
      </p>
      <p>Read any report below to check.</p>
    </div>
  );
}

function GoesExplain(props: { state: BetaState; choice: BetaChoice | null; hasReports: boolean; reveal: () => void; revealError: boolean; copy: "none" | "copied" | "failed"; copyAddress: () => void }) {
  const { state, choice, copy } = props;
  const endpoint = hasEndpoint(state);
  const key: Key = choice ?? "none";
  return (
    <div className="beta-explain" data-beta-explain="goes">
      <h3 className="small-heading">On this computer</h3>
      <p>
        Each report is a plain text file in <span className="crumbs">{folderCrumbs(state.folder)}</span>, written before
        anything is sent.
      </p>
      {props.hasReports ? (
        <p>
          <button type="button" className="button small" title={state.folder} onClick={props.reveal}>
            Show in the file manager
          </button>
          {props.revealError ? (
            <span className="note error" role="alert">
              {" "}
              Tovrin could not open that folder. You can look for it in the file manager.
            </span>
          ) : null}
        </p>
      ) : (
        <p className="hint">Show in the file manager appears once a report is written.</p>
      )}
      <h3 className="small-heading">{!endpoint || choice === "send" ? "Sent to" : "Would go to"}</h3>
      {endpoint ? (
        <>
          <p>
            <span className="mono" data-beta-endpoint="">
              {state.endpoint}
            </span>{" "}
            <button type="button" className="button small" onClick={props.copyAddress}>
              <span aria-live="polite">{copy === "copied" ? "Copied" : "Copy"}</span>
            </button>
          </p>
          {copy === "failed" ? (
            <p className="note error" role="alert">
              Tovrin could not copy the address. You can select it and copy it yourself.
            </p>
          ) : null}
          <p>{SEND_RULE[key]}</p>
        </>
      ) : (
        <p>This build has nowhere to send reports.</p>
      )}
      <p>
        <strong>The version that comes after this beta sends no report.</strong>
      </p>
    </div>
  );
}

function ReportRow(props: { state: BetaState; report: Report; open: boolean; busy: boolean; toggle: () => void; retry: () => void }) {
  const { state, report: r, open } = props;
  const label = shortDate(r.date);
  const status = rowStatus(state, r);
  return (
    <li className="list-row" data-beta-report={r.date} data-status={status.kind}>
      <div className="beta-row">
        <span className="beta-date">{label}</span>
        <span className={`beta-status ${status.kind}`}>
          {MARKS[status.kind] ? <span aria-hidden="true">{MARKS[status.kind]} </span> : null}
          {status.text}
        </span>
        {canRetry(state, r) ? (
          <button type="button" className="button small" aria-label={`Try Again Now, ${label} report`} disabled={props.busy} onClick={props.retry}>
            Try Again Now
          </button>
        ) : null}
        <button
          type="button"
          className="button small"
          aria-label={open ? `Hide the ${label} report` : `Read the ${label} report`}
          aria-expanded={open}
          onClick={props.toggle}
        >
          {open ? "Hide" : "Read"}
        </button>
      </div>
      {open ? (
        <div className="beta-open" data-beta-open="">
          <p className="hint">
            {r.bytes} bytes. {rowDetail(state, r)}
          </p>
          <pre className="mono">{r.json}</pre>
        </div>
      ) : null}
    </li>
  );
}

const EXPLAINS = [
  ["holds", "What a report holds"],
  ["goes", "Where reports go"],
] as const;

export function BetaReportsPanel(props: { copyText: (text: string) => Promise<boolean> }) {
  const [message, setMessage] = useState("");
  const [busy, setBusy] = useState(false);
  const [openReport, setOpenReport] = useState<string | null>(null);
  const [explain, setExplain] = useState<"holds" | "goes" | null>(null);
  const [revealError, setRevealError] = useState(false);
  const { copy, copyAddress } = useAddressCopy(props.copyText);
  const { state, reload } = useBetaState();
  const answered = useCallback(() => {
    setMessage("");
    void reload();
  }, [reload]);
  const { busy: answering, error: answerError, answer } = useAnswer(answered);

  if (!state) return null;
  const choice = currentAnswer(state);
  const reports = newestFirst(state.reports);

  const run = async (work: () => Promise<string>) => {
    setBusy(true);
    try {
      setMessage(await work());
    } catch (e) {
      setMessage(errorText(e));
    } finally {
      setBusy(false);
      void reload();
    }
  };
  const writeToday = () =>
    run(async () => {
      await call("beta_write_report");
      return "Today's report was written.";
    });
  const retry = (date: string) =>
    run(async () => {
      const rec = await call("beta_send_report", { date });
      return rec.status === "sent" ? `${date}: sent.` : `${date}: did not send. ${rec.error ?? "No reason was recorded."}`;
    });
  const reveal = () => {
    setRevealError(false);
    call("reveal_path", { path: state.folder }).catch(() => setRevealError(true));
  };

  return (
    <section className="section beta-panel" aria-labelledby="beta-reports" data-beta-panel="">
      <h2 className="section-title" id="beta-reports">
        Beta reports
      </h2>
      <AnswerCard state={state} choice={choice} answering={answering} answerError={answerError} answer={(c) => void answer(c)} />
      {choice === "off" && reports.length > 0 ? (
        <p className="hint" data-beta-off-note="">
          {reports.length === 1
            ? "The report already on this computer stays in your Tovrin folder. You can delete it."
            : `The ${reports.length} reports already on this computer stay in your Tovrin folder. You can delete them.`}
        </p>
      ) : null}
      <div className="button-row">
        {EXPLAINS.map(([id, label]) => (
          <button key={id} type="button" className="link-button" aria-expanded={explain === id} onClick={() => setExplain((e) => (e === id ? null : id))}>
            {label}
          </button>
        ))}
      </div>
      {explain === "holds" ? <HoldsExplain state={state} /> : null}
      {explain === "goes" ? (
        <GoesExplain
          {...{ state, choice, reveal, revealError, copy }}
          hasReports={reports.length > 0}
          copyAddress={() => void copyAddress(state.endpoint ?? "")}
        />
      ) : null}
      <div className="section-head beta-list-head">
        <h3 className="small-heading">
          Reports <span className="count">{reports.length}</span>
        </h3>
        <div className="button-row">
          {choice === "send" || choice === "keep" ? (
            <button type="button" className="button small" disabled={busy || state.past_sunset} onClick={() => void writeToday()}>
              {busy ? "Writing…" : "Write Today's Report"}
            </button>
          ) : null}
          <button type="button" className="button small" onClick={() => void reload()}>
            Refresh
          </button>
        </div>
      </div>
      {message ? (
        <p className="note" role="status" data-beta-message="">
          {message}
        </p>
      ) : null}
      {reports.length === 0 ? (
        <p>No report has been written yet.</p>
      ) : (
        <ul className="list beta-reports" data-beta-reports="">
          {reports.map((r) => (
            <ReportRow
              key={r.date}
              state={state}
              report={r}
              open={openReport === r.date}
              busy={busy}
              toggle={() => setOpenReport(openReport === r.date ? null : r.date)}
              retry={() => void retry(r.date)}
            />
          ))}
        </ul>
      )}
    </section>
  );
}

/** "Change" and its pop-over with the three answers. */
function ChangeAnswer(props: { current: BetaChoice; busy: boolean; onAnswer: (c: BetaChoice) => void }) {
  const [open, setOpen] = useState(false);
  const change = useRef<HTMLButtonElement | null>(null);
  const pop = useRef<HTMLDivElement | null>(null);
  const buttons = useRef(new Map<BetaChoice, HTMLButtonElement>());
  useEffect(() => {
    if (!open) return;
    (buttons.current.get(props.current) ?? buttons.current.get("send"))?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      setOpen(false);
      change.current?.focus();
    };
    const onDown = (e: MouseEvent) => {
      const t = e.target as Node;
      if (pop.current?.contains(t) || change.current?.contains(t)) return;
      setOpen(false);
    };
    document.addEventListener("keydown", onKey);
    document.addEventListener("mousedown", onDown);
    return () => {
      document.removeEventListener("keydown", onKey);
      document.removeEventListener("mousedown", onDown);
    };
  }, [open, props.current]);
  return (
    <div className="beta-change">
      <button
        ref={change}
        type="button"
        className="button small"
        aria-label="Change your answer"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        Change
      </button>
      {open ? (
        <div ref={pop} className="popover beta-popover" role="dialog" aria-label="Your answer" data-beta-popover="">
          <h3 className="small-heading">Your answer</h3>
          <AnswerButtons
            busy={props.busy}
            current={props.current}
            checks
            buttonRef={(c, el) => {
              if (el) buttons.current.set(c, el);
              else buttons.current.delete(c);
            }}
            onAnswer={(c) => {
              setOpen(false);
              change.current?.focus();
              props.onAnswer(c);
            }}
          />
        </div>
      ) : null}
    </div>
  );
}
