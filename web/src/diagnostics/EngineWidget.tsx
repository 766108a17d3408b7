// The System view's "Engine" widget: what the AI is doing and how busy it
// was over the last 5 minutes, sampled every second while expanded.
import { useContext, useState } from "react";
import { ChatCtx } from "../chat/context";
import { useEngine } from "../engine/context";
import { useHousehold } from "../household/context";
import { call } from "../lib/bridge";
import { useNavigation } from "../lib/context";
import { busySlots, engineFoot, engineLine, keepSamples, type Sample } from "./logic";
import { useSampling } from "./useSampling";
import "./diagnostics.css";

export function EngineWidget({ collapsed }: { collapsed: boolean }) {
  const engine = useEngine();
  const { agents } = useHousehold();
  const chat = useContext(ChatCtx);
  const nav = useNavigation();
  const [samples, setSamples] = useState<Sample<boolean>[]>([]);
  useSampling(!collapsed, 1000, async () => {
    try {
      const busy = await call("engine_busy");
      setSamples((s) => keepSamples(s, { at: Date.now(), value: busy }));
    } catch {
      // A failed call adds nothing.
    }
  });
  const line = engineLine({
    on: engine.live,
    runs: engine.queue.runs,
    staffName: (id) => agents.find((a) => a.id === id)?.name,
    shownRun: chat?.shownRun ?? null,
    lastBusy: samples.at(-1)?.value ?? false,
  });
  const now = Date.now();
  return (
    <div className="system-widget" data-engine-widget="">
      <p className="widget-line">
        <span className={`diag-dot dot-${line.dot}`} aria-hidden="true" />
        {line.text}
      </p>
      {collapsed ? null : (
        <>
          <div className="widget-graph" aria-hidden="true">
            {busySlots(samples, now).map((share, i) => (
              <span
                key={i}
                className={`widget-bar${share === null ? " empty" : ""}`}
                style={{ height: `max(2px, ${Math.round((share ?? 0) * 100)}%)` }}
              />
            ))}
          </div>
          <div className="widget-axis section-note">
            <span>5 min ago</span>
            <span>Now</span>
          </div>
          <div className="widget-foot section-note">
            <span>{engineFoot(samples, now)}</span>
            <button
              type="button"
              className="button small"
              onClick={() => {
                nav.setPage("workshop");
                nav.setWorkshopSection("engine");
              }}
            >
              Engine settings
            </button>
          </div>
        </>
      )}
    </div>
  );
}
