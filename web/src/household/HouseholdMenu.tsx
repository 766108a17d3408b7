// The household menu at the bottom of the sidebar: switch the current
// member, open the settings pages, suggest a feature or report a bug. The
// button is drawn at once; the open menu comes with its own script, fetched
// ahead as soon as the pointer or the focus reaches the button.

import { useEffect, useRef, useState } from "react";
import { Badge } from "../lib/badge";
import { onDemand } from "../lib/lazy";
import { useHousehold } from "./context";

/** The updates part brings the suggestion dialog; until then the item opens nothing. */
let suggestion: () => void = () => undefined;
export function setSuggestionOpener(fn: () => void): void {
  suggestion = fn;
}

const MenuPopup = onDemand(() => import("./HouseholdMenuPopup").then((m) => m.HouseholdMenuPopup), () => null);

export function HouseholdMenu() {
  const { members, member } = useHousehold();
  const [open, setOpen] = useState(false);
  const button = useRef<HTMLButtonElement | null>(null);
  const whole = useRef<HTMLDivElement | null>(null);
  const name = member?.name ?? "Household";
  const ahead = () => void MenuPopup.load().catch(() => undefined);

  // A press outside the menu and its button closes it.
  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      const t = e.target as Node | null;
      if (t && whole.current?.contains(t)) return;
      setOpen(false);
    };
    document.addEventListener("mousedown", onDown, true);
    return () => document.removeEventListener("mousedown", onDown, true);
  }, [open]);

  return (
    <div
      ref={whole}
      className="household-menu"
      onBlur={(e) => {
        const to = e.relatedTarget as Node | null;
        if (open && to && !e.currentTarget.contains(to)) setOpen(false);
      }}
    >
      {open ? (
        <MenuPopup
          close={(refocus: boolean) => {
            setOpen(false);
            if (refocus) button.current?.focus();
          }}
          suggest={() => suggestion()}
        />
      ) : null}
      <button
        ref={button}
        type="button"
        className="row-button household-button"
        aria-label={`${name}, your household`}
        aria-haspopup="menu"
        aria-expanded={open}
        onMouseDown={(e) => e.preventDefault()}
        onPointerEnter={ahead}
        onFocus={ahead}
        onClick={() => setOpen((o) => !o)}
        data-household-menu=""
      >
        <Badge name={name} size={22} color={member?.color} initials={member?.initials} />
        <span className="household-text">
          <span className="household-name">{name}</span>
          <span className="household-sub">{members.length > 1 ? `${members.length} members` : "This computer"}</span>
        </span>
      </button>
    </div>
  );
}
