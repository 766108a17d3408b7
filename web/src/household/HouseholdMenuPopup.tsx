// The open household menu: the other members to switch to, the settings
// pages, the two support mails and the version line. Arrow keys, Home and
// End move among the items; Escape closes it and gives the focus back to
// the button.

import { useEffect, useRef, type KeyboardEvent } from "react";
import { Badge } from "../lib/frame";
import { PRIVACY, PRODUCT } from "../lib/texts";
import { openBugReport } from "../help/bugReport";
import { useNavigation } from "../lib/context";
import { menuKeyDown } from "../lib/listKeys";
import { useHousehold } from "./context";

export function HouseholdMenuPopup(props: {
  close: (refocus: boolean) => void;
  suggest: () => void;
}) {
  const { members, member, setMember, appInfo } = useHousehold();
  const nav = useNavigation();
  const menu = useRef<HTMLDivElement | null>(null);
  const others = members.filter((m) => m.id !== member?.id);
  const { close } = props;

  const items = () => Array.from(menu.current?.querySelectorAll<HTMLElement>('[role="menuitem"]') ?? []);
  useEffect(() => {
    items()[0]?.focus();
  }, []);

  const workshop = (section: string) => {
    close(false);
    nav.setWorkshopSection(section);
    nav.setPage("workshop");
  };
  const onKey = (e: KeyboardEvent) => menuKeyDown(e, items(), () => close(true));
  const item = (label: string, tip: string, run: () => void) => (
    <button key={label} type="button" role="menuitem" tabIndex={-1} title={tip} className="row-button menu-item" onClick={run}>
      {label}
    </button>
  );

  return (
    <div className="menu-popup" role="menu" aria-label="Household" ref={menu} onKeyDown={onKey} onMouseDown={(e) => e.preventDefault()}>
      {others.length > 0 ? (
        <>
          <p className="menu-heading">Switch member</p>
          {others.map((m) => (
            <button
              key={m.id}
              type="button"
              role="menuitem"
              tabIndex={-1}
              className="row-button menu-item"
              onClick={() => {
                setMember(m.id);
                close(false);
              }}
            >
              <Badge name={m.name} size={22} color={m.color} initials={m.initials} />
              {m.name}
            </button>
          ))}
        </>
      ) : null}
      <hr role="separator" />
      {item("Settings", "Updates and your Tovrin folder", () => workshop("general"))}
      {item("Appearance", "Follow this computer, or pick a theme", () => workshop("appearance"))}
      {item("Analytics", "Counted on this computer", () => workshop("analytics"))}
      {item("Help", "Shortcuts and how things work", () => workshop("help"))}
      {item("Suggest a feature", "Email your idea to Tovrin", () => {
        close(false);
        props.suggest();
      })}
      {item("Report a bug", "Email a bug report to Tovrin", () => {
        close(false);
        openBugReport();
      })}
      <hr role="separator" />
      <p className="menu-version" title={PRIVACY.chats}>
        {PRODUCT} {appInfo?.version ?? ""}
      </p>
    </div>
  );
}
