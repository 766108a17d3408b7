// The items of the engine's popup menus: a model file as a menu item (its
// title with the maker line below), a heading, and the first item taking the
// focus when a menu's items arrive after the menu opened.

import { useEffect, useRef, type ReactNode } from "react";
import { makerLine } from "../lib/modelLabels";
import { useEngine } from "./context";

/** One model file as a menu item: its title with the maker line below; choosing it chooses the model. */
export function ModelItem(props: { file: string; disabled?: boolean; onChosen: () => void }) {
  const engine = useEngine();
  const label = engine.labelFor(props.file);
  return (
    <button
      type="button"
      role="menuitem"
      tabIndex={-1}
      className="row-button menu-item model-item"
      title={`${label.technical} (${props.file})`}
      disabled={props.disabled}
      data-model-item={props.file}
      onClick={() => {
        props.onChosen();
        void engine.chooseModel(props.file);
      }}
    >
      <span className="model-item-title">{label.name}</span>
      <span className="model-item-sub">{makerLine(label)}</span>
    </button>
  );
}

export function MenuHeading(props: { children: ReactNode }) {
  return <p className="menu-heading">{props.children}</p>;
}

/**
 * The ref of a menu (role menu) whose first enabled item takes the focus
 * when it is drawn, unless the focus is in the menu already.
 */
export function useFirstItemFocus() {
  const menu = useRef<HTMLDivElement | null>(null);
  useEffect(() => {
    const el = menu.current;
    if (!el || el.contains(document.activeElement)) return;
    el.querySelector<HTMLElement>('[role="menuitem"]:not([disabled])')?.focus();
  }, []);
  return menu;
}
