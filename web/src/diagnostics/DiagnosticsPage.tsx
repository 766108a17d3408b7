// Workshop > Diagnostics: the one-button health check, its cards and the
// plain-text report for a support email.
import { useCallback, useEffect, useRef, useState } from "react";
import { useEngine } from "../engine/context";
import { call, errorText } from "../lib/bridge";
import { useShell } from "../lib/context";
import { PageHeader } from "../lib/frame";
import "./commands";
import { headingText, reportText, STATUS_LABEL, withTitles, type DiagnosticRow } from "./logic";
import "./diagnostics.css";

const DOT = { ok: "steady", warn: "quiet", fail: "failure" } as const;

export function DiagnosticsPage() {
  const engine = useEngine();
  const { copyText } = useShell();
  const [rows, setRows] = useState<DiagnosticRow[] | null>(null);
  const [running, setRunning] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  const run = useCallback(async () => {
    setRunning(true);
    setFailure(null);
    try {
      setRows(await call("diagnostics_run"));
    } catch (e) {
      setFailure(errorText(e));
    } finally {
      setRunning(false);
    }
  }, []);
  useEffect(() => {
    void run();
    return () => clearTimeout(copiedTimer.current);
  }, [run]);

  const titled = (text: string) => withTitles(text, engine.catalog, engine.installed, engine.titleFor);
  const shown = (rows ?? []).map((r) => ({ ...r, found: titled(r.found), advice: titled(r.advice) }));

  const copy = async () => {
    if (await copyText(reportText(shown, new Date()))) {
      setCopied(true);
      clearTimeout(copiedTimer.current);
      copiedTimer.current = setTimeout(() => setCopied(false), 1500);
    }
  };

  return (
    <div className="page-body diagnostics-page">
      <PageHeader title="Diagnostics" sub="A check of how everything is running, in plain words." />
      <p className="page-note">
        This page checks the AI, memory, your models, your staff's folders, your tools and disk space. Checking a tool
        starts it or connects to it. Everything else is read on this computer. Copy Report puts the same text on your
        clipboard so you can paste it into a support email.
      </p>
      <h2 className="section-title" data-diagnostics-heading="">
        {headingText(rows, running)}
      </h2>
      <div className="diag-buttons">
        <button type="button" className="button primary" disabled={running} onClick={() => void run()}>
          {running ? "Checking…" : rows === null ? "Run Diagnostics" : "Check Again"}
        </button>
        {shown.length > 0 ? (
          <button type="button" className="button" onClick={() => void copy()}>
            {copied ? "Copied" : "Copy Report"}
          </button>
        ) : null}
      </div>
      {failure ? <p className="error-line">{failure}</p> : null}
      <div className="diag-cards">
        {shown.map((r, i) => (
          <article key={`${r.name}-${i}`} className={`diag-card ${r.status}`} data-diagnostic-card={r.status}>
            <div className="diag-card-head">
              <span className={`diag-dot dot-${DOT[r.status]}`} aria-hidden="true" />
              <strong>{r.name}</strong>
              <span className={`diag-label ${r.status}`}>{STATUS_LABEL[r.status]}</span>
            </div>
            <p className="diag-found">{r.found}</p>
            {r.advice ? <p className={`diag-advice ${r.status === "fail" ? "fail error-line" : ""}`}>{r.advice}</p> : null}
          </article>
        ))}
      </div>
    </div>
  );
}
