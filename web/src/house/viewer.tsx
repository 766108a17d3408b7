// The stand-alone house page's view (built into viewer/house-viewer.html):
// the payload the export card wrote, read back, and the House page's stage
// drawing it with its cutaway switch. Nothing here asks the backend.

import { useState } from "react";
import { createRoot } from "react-dom/client";
import { normalise_house } from "./plan/model";
import type { HousePlan } from "./plan/kinds";
import { HouseStage } from "./page/HouseStage";
import type { Cutaway } from "./scene/views";
import "./page/house.css";

export interface ViewerPayload {
  house: HousePlan | null;
  agents: { id: string; name: string }[];
  theme: string;
  background: string;
  exportedAt: string;
}

const DEFAULT_BACKGROUND = "#0e1631";

/** The payload from the slot's text; a slot that cannot be read shows no house. */
export function read_payload(text: string): ViewerPayload {
  let value: unknown = null;
  try {
    value = JSON.parse(text);
  } catch {
    value = null;
  }
  const v = (value && typeof value === "object" ? value : {}) as Record<string, unknown>;
  const normal = normalise_house(v.house);
  const agents = Array.isArray(v.agents)
    ? v.agents.flatMap((a) => (a && typeof a === "object" && typeof a.id === "string" ? [{ id: a.id, name: typeof a.name === "string" ? a.name : a.id }] : []))
    : [];
  const background = typeof v.background === "string" && /^#[0-9a-f]{6}$/i.test(v.background) ? v.background : DEFAULT_BACKGROUND;
  return {
    house: normal.ok ? normal.house : null,
    agents,
    theme: typeof v.theme === "string" ? v.theme : "tovrin",
    background,
    exportedAt: typeof v.exportedAt === "string" ? v.exportedAt : "",
  };
}

export function HouseViewer({ payload }: { payload: ViewerPayload }) {
  const [cutaway, setCutaway] = useState<Cutaway>("dollhouse");
  const light = payload.background !== DEFAULT_BACKGROUND && /^#[ef]/i.test(payload.background);
  const ink = light ? "#0b132b" : "#f4f1e8";
  if (!payload.house) return <p style={{ color: ink, font: "14px sans-serif", padding: 24 }}>This page holds no house.</p>;
  return (
    <div style={{ position: "absolute", inset: 0, display: "flex", flexDirection: "column", color: ink, font: "14px sans-serif" }}>
      <header style={{ display: "flex", gap: 12, alignItems: "center", padding: "10px 16px" }}>
        <strong>{payload.house.name}</strong>
        {payload.exportedAt ? <span style={{ opacity: 0.7 }}>Exported {payload.exportedAt}</span> : null}
        <span style={{ flex: 1 }} />
        {(["dollhouse", "slice", "whole"] as const).map((c) => (
          <button key={c} type="button" aria-pressed={cutaway === c} data-cutaway={c} onClick={() => setCutaway(c)}>
            {c === "dollhouse" ? "Dollhouse" : c === "slice" ? "Slice" : "Whole"}
          </button>
        ))}
      </header>
      <div className="house-stage-box" style={{ height: "calc(100vh - 48px)" }} data-viewer-stage="">
        <HouseStage
          plan={payload.house}
          staff={payload.agents}
          selection={null}
          onSelect={() => undefined}
          cutaway={cutaway}
          slice={0.6}
          floor={-1}
          spin={false}
          labels={{ rooms: true, staff: true }}
          background={payload.background}
          fitKey={0}
          frozen={false}
          revealKey={0}
        />
      </div>
    </div>
  );
}

/** Draws the page's house into `host` from the slot's text. */
export function mount_viewer(host: HTMLElement, slotText: string): void {
  const payload = read_payload(slotText);
  document.documentElement.style.background = payload.background;
  document.body.style.background = payload.background;
  createRoot(host).render(<HouseViewer payload={payload} />);
}
