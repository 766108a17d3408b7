// The sidebar's Routines row: opens Workshop > Routines, and says when
// routines finished or could not run since the screen was last opened.

import type { ReactNode } from "react";
import { useHousehold } from "../household/context";
import { useNavigation } from "../lib/context";
import { rowStatus } from "./row";
import { markRoutinesOpened, useRoutineStatus } from "./status";
import "./routines.css";

export function RoutinesRow(props: { icon: ReactNode }) {
  const nav = useNavigation();
  const { routines } = useHousehold();
  const { newest, opened } = useRoutineStatus();
  const status = rowStatus(
    routines.map((r) => ({ id: r.id, name: typeof r.name === "string" ? r.name : "" })),
    newest,
    opened,
  );
  return (
    <button
      type="button"
      className="chat-row"
      data-routines-row=""
      onClick={() => {
        markRoutinesOpened();
        nav.setWorkshopSection("routines");
        nav.setPage("workshop");
      }}
    >
      <span className="chat-row-icon">{props.icon}</span>
      <span className="chat-row-text">
        <span className="chat-row-label">Routines</span>
        {status.line ? <span className="chat-row-line">{status.line}</span> : null}
      </span>
      {status.dot ? (
        <>
          <span className="routines-dot" aria-hidden="true" />
          <span className="sr-only">A routine finished since you last looked</span>
        </>
      ) : null}
    </button>
  );
}
