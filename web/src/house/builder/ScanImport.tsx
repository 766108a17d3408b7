// The room-scan import: how to make a scan, choosing the file, the report
// of what was found, and handing the plan on with "Use This House".

import { useEffect, useRef, useState } from "react";
import { call, errorText, inApp, openFileDialog } from "../../lib/bridge";
import { dismissNotice, notify } from "../../lib/notices";
import type { HousePlan } from "../plan/kinds";
import "./commands";
import { plan_from_scan, scan_summary, type ScanReport } from "./scan";
import "./builder.css";


/** The browser preview has no file dialog; its backend answers this name with its sample scan. */
export const PREVIEW_SCAN = "/preview/Sample two-storey scan.json";

/** Asks for the scan file; the preview answers with its sample. */
async function choose_scan(): Promise<string | null> {
  if (!inApp) return PREVIEW_SCAN;
  const picked = await openFileDialog({ multiple: false, title: "Choose a Scan File", filters: [{ name: "Room scan", extensions: ["json"] }] });
  if (Array.isArray(picked)) return picked[0] ?? null;
  if (picked !== null) return picked;
  return null;
}

export function ScanImport(props: { name?: string; onUse: (house: HousePlan) => void; chooseFile?: () => Promise<string | null> }) {
  const [reading, setReading] = useState(false);
  const [found, setFound] = useState<{ house: HousePlan; report: ScanReport } | null>(null);
  // The notice of a scan that could not be read: it goes once another file is chosen, and with the import.
  const failure = useRef<number | null>(null);
  const dismissFailure = () => {
    if (failure.current !== null) dismissNotice(failure.current);
    failure.current = null;
  };
  useEffect(() => dismissFailure, []);

  const open_store = () => {
    call("open_room_scanner_page").catch((e: unknown) => notify(`Could not open the App Store page. ${errorText(e)}`, { kind: "error" }));
  };
  const choose = async () => {
    const path = await (props.chooseFile ?? choose_scan)();
    if (!path) return;
    dismissFailure();
    setReading(true);
    try {
      const scan = await call("scan_read", { path });
      setFound(plan_from_scan(scan, props.name ?? "My home"));
    } catch (e) {
      failure.current = notify(`Could not read that scan. ${errorText(e)}`, { kind: "error" });
    } finally {
      setReading(false);
    }
  };

  if (found)
    return (
      <div className="scan-report" data-scan="report">
        <p>{scan_summary(found.report)}</p>
        <ul>
          {found.report.roomsPerFloor.map((f) => (
            <li key={f.floor}>{`${f.name}: ${f.rooms.join(", ")}`}</li>
          ))}
        </ul>
        {found.report.notes.map((n, i) => (
          <p key={i} className="section-note">
            {n}
          </p>
        ))}
        <div className="button-row">
          <button type="button" className="button" disabled={reading} onClick={() => void choose()}>
            Choose Another
          </button>
          <button type="button" className="button primary" onClick={() => props.onUse(found.house)}>
            Use This House
          </button>
        </div>
      </div>
    );
  return (
    <div className="scan-import" data-scan="steps">
      <ol className="scan-steps">
        <li>You need an iPhone Pro or iPad Pro that can scan rooms. That means an iPhone 12 Pro or later, or an iPad Pro from 2020 or later.</li>
        <li>
          Install Room Scanner - Measure &amp; Plan from the App Store. Tovrin did not make this app. Its own privacy policy covers what it does with your scan.{" "}
          <button type="button" className="link-button" onClick={open_store}>
            Open its App Store page
          </button>
        </li>
        <li>Scan every floor of your home, following the app&apos;s instructions.</li>
        <li>Export the scan as a .json file and bring it to this computer: email it to yourself, or save it to a cloud drive or a USB stick that this computer can open.</li>
        <li>Choose that file here.</li>
      </ol>
      <p className="section-note">Tovrin reads the rooms, walls, doors, windows and stairs from the scan. A scan can also say where your home is. Tovrin does not read that part.</p>
      <button type="button" className="button primary" disabled={reading} onClick={() => void choose()}>
        {reading ? "Reading…" : "Choose a Scan File…"}
      </button>
    </div>
  );
}
