// A long list's window (lib/windowed), whose script comes on demand: until
// it is here a list draws its first WINDOW_FROM items.

import type { CSSProperties, ReactNode, RefObject } from "react";
import { onDemand } from "./lazy";

/** Lists of this many items or fewer are drawn whole. */
export const WINDOW_FROM = 100;

export interface ListWindow {
  /** The first item drawn and the one after the last. */
  first: number;
  end: number;
  /** The room the items not drawn take above and below, in pixels, and as the list's padding. */
  before: number;
  after: number;
  /** The gap of a flex list between its items, which a spacer element adds too. */
  gap: number;
  style: CSSProperties;
}

interface WindowedProps {
  /** The element that holds the items, each with its `data-index`. */
  list: RefObject<HTMLElement | null>;
  count: number;
  /** About how high one item is, in pixels, until it is drawn. */
  estimate: number;
  children: (w: ListWindow) => ReactNode;
}

export const WindowedList = onDemand<WindowedProps>(
  () => import("./windowed").then((m) => m.Windowed),
  (p) => p.children({ first: 0, end: Math.min(p.count, WINDOW_FROM), before: 0, after: 0, gap: 0, style: {} }),
);
