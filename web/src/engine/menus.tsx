// A small popup menu (role menu) shared by the engine status row and the
// model chooser: it takes the focus on its first item when it opens; Arrow
// Down and Up move cyclically, Home and End to the ends; Escape, a press
// outside or the focus leaving the control closes it. The items are in
// ./menuItems, drawn with the menus' contents.

import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { menuKeyDown } from "../lib/listKeys";

export function useMenuPopup() {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement | null>(null);
  const button = useRef<HTMLButtonElement | null>(null);
  const items = () =>
    Array.from(root.current?.querySelectorAll<HTMLElement>('[role="menu"] [role="menuitem"]:not([disabled])') ?? []);
  useEffect(() => {
    if (!open) return;
    items()[0]?.focus();
    const onDown = (e: MouseEvent) => {
      const t = e.target as Node | null;
      if (t && root.current?.contains(t)) return;
      setOpen(false);
    };
    document.addEventListener("mousedown", onDown, true);
    return () => document.removeEventListener("mousedown", onDown, true);
  }, [open]);
  const onKeyDown = (e: KeyboardEvent) => {
    if (!open) return;
    menuKeyDown(e, items(), () => {
      setOpen(false);
      button.current?.focus();
    });
  };
  const onBlur = (e: React.FocusEvent) => {
    const to = e.relatedTarget as Node | null;
    if (open && to && !e.currentTarget.contains(to)) setOpen(false);
  };
  return { open, setOpen, root, button, onKeyDown, onBlur };
}
