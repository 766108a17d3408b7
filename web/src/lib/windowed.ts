// Long lists drawn in windows: of a list past WINDOW_FROM items only those
// near the view of its scroller (the nearest [data-scroll] around it) are in
// the page, with the room of the others kept above and below. Each drawn
// item's height is measured and kept by its index; one not yet drawn counts
// as the estimate (its margins and a flex list's gap count with it). Shorter lists
// are drawn whole, but for one that grows by pages.

import { useCallback, useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from "react";
import { WINDOW_FROM, type ListWindow } from "./windowedPart";

/** How far past the view, above and below, items are drawn. */
const OVERSCAN_PX = 800;

/** The items of a list of `count` to draw from a view `top` to `bottom` (pixels from the list's top). */
export function windowOf(heights: readonly number[], top: number, bottom: number): { first: number; end: number; before: number; after: number } {
  let y = 0;
  let first = 0;
  while (first < heights.length && y + heights[first]! < top - OVERSCAN_PX) y += heights[first++]!;
  const before = y;
  let end = first;
  while (end < heights.length && y < bottom + OVERSCAN_PX) y += heights[end++]!;
  let after = 0;
  for (let i = end; i < heights.length; i++) after += heights[i]!;
  return { first, end, before, after };
}

/**
 * The window of a list of `count` items each about `estimate` pixels high;
 * `list` is the element that holds the items, each of which carries
 * `data-index`. A list of `from` items or fewer is drawn whole; a list that
 * grows by pages passes 0, so its window says when its last page nears the view.
 */
export function useListWindow(list: RefObject<HTMLElement | null>, count: number, estimate: number, from = WINDOW_FROM): ListWindow {
  const measured = useRef(new Map<number, number>());
  const gap = useRef(0);
  const [view, setView] = useState({ top: 0, bottom: typeof window === "undefined" ? 1000 : window.innerHeight });
  const windowed = count > from;

  const look = useCallback(() => {
    const el = list.current;
    const scroller = el?.closest<HTMLElement>("[data-scroll]");
    if (!el || !scroller) return;
    const offset = el.getBoundingClientRect().top - scroller.getBoundingClientRect().top;
    const height = scroller.clientHeight || window.innerHeight;
    setView((v) => (v.top === -offset && v.bottom === height - offset ? v : { top: -offset, bottom: height - offset }));
  }, [list]);

  useLayoutEffect(() => {
    if (!windowed) return;
    const scroller = list.current?.closest<HTMLElement>("[data-scroll]");
    if (!scroller) return;
    look();
    scroller.addEventListener("scroll", look, { passive: true });
    const ro = typeof ResizeObserver !== "undefined" ? new ResizeObserver(look) : null;
    ro?.observe(scroller);
    return () => {
      scroller.removeEventListener("scroll", look);
      ro?.disconnect();
    };
  }, [windowed, list, look]);

  const heights: number[] = [];
  if (windowed) for (let i = 0; i < count; i++) heights.push(measured.current.get(i) ?? estimate);
  const w = windowed ? windowOf(heights, view.top, view.bottom) : { first: 0, end: count, before: 0, after: 0 };

  // What was drawn is measured; a changed height draws the window again.
  const [, redraw] = useState(0);
  useLayoutEffect(() => {
    const el = list.current;
    if (!windowed || !el) return;
    let changed = false;
    gap.current = parseFloat(getComputedStyle(el).rowGap) || 0;
    for (const item of el.querySelectorAll<HTMLElement>(":scope > [data-index]")) {
      const style = getComputedStyle(item);
      const h = item.getBoundingClientRect().height + gap.current + (parseFloat(style.marginTop) || 0) + (parseFloat(style.marginBottom) || 0);
      const i = Number(item.dataset.index);
      if (h > gap.current && measured.current.get(i) !== h) {
        measured.current.set(i, h);
        changed = true;
      }
    }
    if (changed) redraw((n) => n + 1);
  });

  return { ...w, gap: gap.current, style: windowed ? { paddingTop: w.before, paddingBottom: w.after } : {} };
}

/** The list drawn by `children` in its window (lib/windowedPart's WindowedList). */
export function Windowed(props: { list: RefObject<HTMLElement | null>; count: number; estimate: number; children: (w: ListWindow) => ReactNode }) {
  return props.children(useListWindow(props.list, props.count, props.estimate));
}
