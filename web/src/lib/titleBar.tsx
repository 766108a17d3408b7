// The title bar's two slots, which the page root fills with its elements,
// and the page title and items each screen puts into them.

import { createContext, useContext, type ReactNode } from "react";
import { createPortal } from "react-dom";

/** The title bar's two slots; absent where there is no title bar (as in a dialog). */
export interface TitleSlots {
  lead: HTMLElement | null;
  trail: HTMLElement | null;
}

export const TitleSlotsCtx = createContext<TitleSlots>({ lead: null, trail: null });

/** The page's title in the title bar's lead slot; `shown` fades it in. */
export function ToolbarTitle(props: { children: ReactNode; shown?: boolean }) {
  const { lead } = useContext(TitleSlotsCtx);
  const content = (
    <span className={`toolbar-title${props.shown === false ? " is-hidden" : ""}`} aria-hidden={lead ? true : undefined}>
      {props.children}
    </span>
  );
  return lead ? createPortal(content, lead) : content;
}

/** Items for the title bar's trail slot. */
export function ToolbarItems(props: { children: ReactNode }) {
  const { trail } = useContext(TitleSlotsCtx);
  const content = <div className="toolbar-items">{props.children}</div>;
  return trail ? createPortal(content, trail) : content;
}
