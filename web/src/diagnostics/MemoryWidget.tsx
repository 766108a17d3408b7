// The System view's "Computer memory" widget: the pressure, an area graph of
// the last 5 minutes, what uses the most; sampled every 2 s while expanded.
import { useState } from "react";
import { call } from "../lib/bridge";
import { useNavigation } from "../lib/context";
import "./commands";
import {
  keepSamples,
  memoryFoot,
  memoryHint,
  memoryLegend,
  oursBytes,
  panelSize,
  pressureWording,
  tightPressure,
  usingTheMost,
  WINDOW_MS,
  type MemoryStatus,
  type Sample,
} from "./logic";
import { useSampling } from "./useSampling";
import "./diagnostics.css";

function Graph({ samples, now }: { samples: Sample<MemoryStatus>[]; now: number }) {
  const total = Math.max(1, ...samples.map((s) => s.value.total_bytes));
  const x = (at: number) => ((WINDOW_MS - (now - at)) / WINDOW_MS) * 300;
  const y = (bytes: number) => 44 - (bytes / total) * 40;
  const area = (value: (m: MemoryStatus) => number) =>
    samples.length === 0
      ? ""
      : `M${x(samples[0]!.at)},44 ` + samples.map((s) => `L${x(s.at)},${y(value(s.value))}`).join(" ") + ` L${x(samples.at(-1)!.at)},44 Z`;
  return (
    <svg className="memory-graph" viewBox="0 0 300 48" preserveAspectRatio="none" aria-hidden="true">
      <line x1="0" x2="300" y1="4" y2="4" stroke="currentColor" strokeDasharray="2 3" opacity="0.5" />
      <path d={area((m) => m.used_bytes)} fill="var(--muted)" opacity="0.5" />
      <path d={area(oursBytes)} fill="var(--green)" opacity="0.8" />
      {samples.map((s, i) =>
        tightPressure(s.value.pressure) ? (
          <rect key={i} x={x(s.at) - 2} y="45" width="4" height="3" fill="var(--amber)" data-amber-mark="" />
        ) : null,
      )}
    </svg>
  );
}

export function MemoryWidget({ collapsed }: { collapsed: boolean }) {
  const nav = useNavigation();
  const [samples, setSamples] = useState<Sample<MemoryStatus>[]>([]);
  useSampling(!collapsed, 2000, async () => {
    try {
      const m = await call("memory_status");
      setSamples((s) => keepSamples(s, { at: Date.now(), value: m }));
    } catch {
      // A failed call adds nothing.
    }
  });
  const last = samples.at(-1)?.value;
  const wording = pressureWording(last?.pressure ?? "unknown");
  if (collapsed || !last) {
    return (
      <div className="system-widget" data-memory-widget="">
        <p className="widget-line">
          <span className={`diag-dot dot-${wording.dot}`} aria-hidden="true" />
          {wording.text}
        </p>
      </div>
    );
  }
  const now = Date.now();
  const hint = memoryHint(last);
  const foot = memoryFoot(samples, now);
  return (
    <div className="system-widget" data-memory-widget="">
      <p className="widget-line">
        <span className={`diag-dot dot-${wording.dot}`} aria-hidden="true" />
        {wording.text}
        <span className="memory-size">
          {(last.used_bytes / 1024 ** 3).toFixed(1)} of {panelSize(last.total_bytes)}
        </span>
      </p>
      <Graph samples={samples} now={now} />
      {foot ? <p className="section-note">{foot}</p> : null}
      <p className="section-note">Memory by kind</p>
      <ul className="widget-legend">
        {memoryLegend(last).map((l) => (
          <li key={l.label}>
            <span>{l.label}</span>
            <span>{l.value}</span>
          </li>
        ))}
      </ul>
      {hint ? <p className="section-note">{hint}</p> : null}
      <p className="section-note">Using the most</p>
      <ul className="widget-most">
        {usingTheMost(last).map((e) => (
          <li key={e.name}>
            <span>{e.name}</span>
            <span>{e.size}</span>
          </li>
        ))}
      </ul>
      <div className="widget-foot section-note">
        <span>Read from this computer.</span>
        <button
          type="button"
          className="button small"
          onClick={() => {
            nav.setPage("workshop");
            nav.setWorkshopSection("engine");
          }}
        >
          More in Workshop
        </button>
      </div>
    </div>
  );
}
