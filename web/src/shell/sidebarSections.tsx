// The sidebar's section lists on the Household and Workshop pages.

import { useEffect, useRef, type ReactNode } from "react";
import { HOUSEHOLD_SECTIONS, WORKSHOP_GROUPS } from "../lib/navigation";
import { useNavigation } from "../lib/context";
import { useMemoryMarks } from "../memory/context";

/** The Memory row's waiting count. */
function MemoryCount() {
  const { waiting } = useMemoryMarks();
  if (waiting <= 0) return null;
  return (
    <span className="section-count" data-memory-count="">
      <span aria-hidden="true">{waiting.toLocaleString()}</span>
      <span className="sr-only">{waiting.toLocaleString()} waiting for your yes</span>
    </span>
  );
}

function SectionButton(props: { id: string; label: string; current: boolean; onClick: () => void; count?: ReactNode }) {
  return (
    <button
      type="button"
      className="section-row"
      data-section={props.id}
      data-drop-inbox={props.id === "filing" ? "" : undefined}
      aria-current={props.current ? "page" : undefined}
      onClick={props.onClick}
    >
      {props.label}
      {props.count}
    </button>
  );
}

export function SidebarSections() {
  const nav = useNavigation();
  const lists = useRef<HTMLDivElement | null>(null);
  // The current section stays in view, however it was chosen (the menu, a
  // link, the history).
  useEffect(() => {
    const col = lists.current?.closest<HTMLElement>("[data-scroll]");
    const row = col?.querySelector<HTMLElement>('[data-section][aria-current="page"]');
    if (!col || !row) return;
    const c = col.getBoundingClientRect();
    const r = row.getBoundingClientRect();
    if (r.top < c.top) col.scrollTop -= c.top - r.top;
    else if (r.bottom > c.bottom) col.scrollTop += r.bottom - c.bottom;
  }, [nav.page, nav.householdSection, nav.workshopSection]);
  return (
    <div className="section-lists" ref={lists}>
      {nav.page === "household" ? (
        <div className="section-group">
          <h2 className="group-heading">Household</h2>
          {HOUSEHOLD_SECTIONS.map((s) => (
            <SectionButton
              key={s.id}
              id={s.id}
              label={s.label}
              current={nav.householdSection === s.id}
              onClick={() => nav.setHouseholdSection(s.id)}
              count={s.id === "memory" ? <MemoryCount /> : undefined}
            />
          ))}
        </div>
      ) : null}
      {nav.page === "workshop"
        ? WORKSHOP_GROUPS.map((g) => (
            <div className="section-group" key={g.heading}>
              <h2 className="group-heading">{g.heading}</h2>
              {g.sections.map((s) => (
                <SectionButton
                  key={s.id}
                  id={s.id}
                  label={s.label}
                  current={nav.workshopSection === s.id}
                  onClick={() => nav.setWorkshopSection(s.id)}
                />
              ))}
            </div>
          ))
        : null}
    </div>
  );
}
