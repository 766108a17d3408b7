// The title bar's Staff view button: labelled by what the staff are doing,
// with a badge counting the staff members who need the household, else a
// dot while any works.

import { memo, type ReactNode } from "react";
import { cardState, staffShown, staffViewLabel } from "./panel";
import { useHousehold } from "./context";
import { useLiveRecords } from "./runs";
import { KEYS } from "../lib/keys";

export const StaffViewButton = memo(function StaffViewButton(props: { pressed: boolean; onClick: () => void; icon: ReactNode }) {
  const household = useHousehold();
  const { records, now } = useLiveRecords();
  const shown = staffShown(household.agents, household.member);
  const cards = shown.map((a) => ({ name: a.name, state: cardState(a.id, records, now, null, () => undefined).state }));
  const needing = cards.filter((c) => c.state === "needs").length;
  const working = cards.some((c) => c.state === "working");
  const label = staffViewLabel(cards);
  return (
    <button
      type="button"
      className="icon-button view-button"
      data-view-button="staff"
      aria-pressed={props.pressed}
      title={`Staff (${KEYS.staffView})`}
      aria-label={label}
      onClick={props.onClick}
    >
      {props.icon}
      {needing > 0 ? (
        <span className="view-badge" data-view-badge="" aria-hidden="true">
          {needing}
        </span>
      ) : working ? (
        <span className="view-dot" data-view-dot="" aria-hidden="true" />
      ) : null}
    </button>
  );
});
