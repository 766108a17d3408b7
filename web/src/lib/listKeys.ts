// The keys that move the focus along a list of items (a menu, the panel's
// cards): Arrow Down and Up one item on, wrapping round; Home and End to
// the ends. A menu's Escape closes it and goes no further.

import type { KeyboardEvent } from "react";

/** The item the key moves the focus to from item `at` (-1 for none) of `count`; -1 for any other key. */
export function listKeyTarget(key: string, at: number, count: number): number {
  if (count === 0) return -1;
  if (key === "ArrowDown") return (at + 1) % count;
  if (key === "ArrowUp") return (at - 1 + count) % count;
  if (key === "Home") return 0;
  if (key === "End") return count - 1;
  return -1;
}

/** A popup menu's keys over its `items`: Escape calls `close`, the list keys move the focus. */
export function menuKeyDown(e: KeyboardEvent, items: HTMLElement[], close: () => void): void {
  if (e.key === "Escape") {
    e.preventDefault();
    e.stopPropagation();
    close();
    return;
  }
  const next = listKeyTarget(e.key, items.indexOf(document.activeElement as HTMLElement), items.length);
  if (next >= 0) {
    e.preventDefault();
    items[next]?.focus();
  }
}
