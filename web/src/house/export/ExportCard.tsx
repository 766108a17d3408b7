// The house page export on Workshop > Artifacts: the house and staff as they
// stand, written as one self-contained HTML page under Exports/.

import { useEffect, useState } from "react";
import { call, errorText } from "../../lib/bridge";
import { normalise_house } from "../plan/model";
import type { HousePlan } from "../plan/kinds";
import { house_page_rel, theme_background } from "./exportLogic";
import "../commands";
import "./exportCommands";

export const HOUSE_PAGE_WARNING =
  "The file contains your house exactly as it stands, including every device's name, address, hardware address and vendor. Treat it as you would the network itself, and keep it to people you would let read that.";

type Phase = { kind: "idle" } | { kind: "writing" } | { kind: "written"; path: string } | { kind: "failed"; error: string };

/** The page's resolved theme, as the document carries it. */
const resolved_theme = () => document.documentElement.getAttribute("data-theme") || "tovrin";

export function HouseExportCard() {
  const [plan, setPlan] = useState<HousePlan | null>(null);
  const [agents, setAgents] = useState<unknown[]>([]);
  const [phase, setPhase] = useState<Phase>({ kind: "idle" });

  useEffect(() => {
    let live = true;
    call("household_load")
      .then((value) => {
        const r = normalise_house(value);
        if (live) setPlan(r.ok ? r.house : null);
      })
      .catch(() => undefined);
    call("list_agents")
      .then((list) => live && setAgents(Array.isArray(list) ? list : []))
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, []);

  const exportPage = async () => {
    if (!plan) return;
    setPhase({ kind: "writing" });
    const theme = resolved_theme();
    const payload = { house: plan, agents, theme, background: theme_background(theme), exportedAt: new Date().toLocaleString() };
    try {
      const path = await call("export_house_page", { payloadJson: JSON.stringify(payload), rel: house_page_rel(plan.name, new Date()) });
      setPhase({ kind: "written", path });
    } catch (e) {
      setPhase({ kind: "failed", error: errorText(e) });
    }
  };

  return (
    <section className="card house-export-card" data-house-export="">
      <h2>
        Export this house as a page <span className="tag">Developer</span>
      </h2>
      <p>
        One HTML file with the real renderer inside it: no server, no network, opens in any browser. Useful for sending a house that draws wrong, or for
        showing one on a machine without Tovrin on it.
      </p>
      <p className="hint">{HOUSE_PAGE_WARNING}</p>
      <p>{plan ? `${plan.name}: ${plan.rooms.length} rooms, ${plan.devices.length} devices.` : "No house built yet. Build one under Household and it can be exported here."}</p>
      <div className="dialog-buttons">
        <button type="button" className="button" disabled={!plan || phase.kind === "writing"} onClick={() => void exportPage()}>
          {phase.kind === "writing" ? "Writing…" : "Export"}
        </button>
        {phase.kind === "written" ? (
          <button type="button" className="button" onClick={() => void call("reveal_path", { path: phase.path }).catch((e) => setPhase({ kind: "failed", error: errorText(e) }))}>
            Show the File
          </button>
        ) : null}
      </div>
      {phase.kind === "written" ? <p role="status">{`Written to ${phase.path}`}</p> : null}
      {phase.kind === "failed" ? <p className="error-line" role="alert">{phase.error}</p> : null}
    </section>
  );
}
