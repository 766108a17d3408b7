// The "Computer memory" section of Workshop > Engine: what uses this
// computer's memory right now, read every 2 seconds while shown.
import { useState } from "react";
import { call, errorText } from "../lib/bridge";
import "./commands";
import { memoryBar, memoryLine, PANEL_NOTE, panelRows, pressureWording, type MemoryStatus } from "./logic";
import { useSampling } from "./useSampling";
import "./diagnostics.css";

export function MemoryPanel() {
  const [status, setStatus] = useState<MemoryStatus | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [note, setNote] = useState<string | null>(null);
  useSampling(failure === null, 2000, async () => {
    try {
      setStatus(await call("memory_status"));
    } catch (e) {
      setFailure(errorText(e));
    }
  });
  const goTo = (bundle: string) => {
    setNote(null);
    call("activate_app", { bundle }).catch((e) => setNote(errorText(e)));
  };
  let body;
  if (failure !== null) body = <p className="error-note">{failure}</p>;
  else if (!status) body = <p className="muted">Reading memory…</p>;
  else {
    const bar = memoryBar(status);
    const wording = pressureWording(status.pressure);
    const line = memoryLine(status).split(" · ").slice(1).join(" · ");
    body = (
      <>
        <div className="memory-bar" title={bar.title} data-memory-bar="">
          <span className="memory-bar-ours" style={{ width: `${bar.ours}%` }} />
          <span className="memory-bar-rest" style={{ width: `${bar.rest}%` }} />
        </div>
        <p className="memory-line" data-memory-line="">
          <span className={`diag-dot dot-${wording.dot}`} aria-hidden="true" />
          {wording.text} · {line}
        </p>
        <ul className="memory-rows">
          {panelRows(status).map((r, i) => (
            <li key={`${r.name}-${i}`} className="memory-row">
              <span className="memory-name">{r.name}</span>
              {r.remark ? <span className="muted memory-remark">{r.remark}</span> : null}
              <span className="memory-size">{r.size}</span>
              {r.bundle ? (
                <button
                  type="button"
                  className="button small"
                  title={`Go to ${r.name} so you can close it there`}
                  onClick={() => goTo(r.bundle!)}
                >
                  Go to app
                </button>
              ) : null}
            </li>
          ))}
        </ul>
        {note ? <p className="error-note">{note}</p> : null}
        <p className="muted memory-note">{PANEL_NOTE}</p>
      </>
    );
  }
  return (
    <section className="section" aria-labelledby="engine-memory" data-memory-panel="">
      <h2 className="section-title" id="engine-memory">
        Computer memory
      </h2>
      {body}
    </section>
  );
}
