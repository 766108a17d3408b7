// Moving the focus to elements that may not have rendered yet.

import type { RefObject } from "react";
import type { PageId } from "./history";

/** Tries once per animation frame, up to ten frames, until `fn` succeeds. */
export function eachFrame(fn: () => boolean, tries = 10): void {
  if (fn() || tries <= 1) return;
  requestAnimationFrame(() => eachFrame(fn, tries - 1));
}

/**
 * Focuses the message box once it can take the focus: it may be drawn but
 * still inert while an overlay leaves. Tries each frame (for up to about ten
 * seconds of them) while the focus is on the control that asked, or has
 * dropped to the page's start; a place the household moved it to meanwhile
 * is kept.
 */
export function focusMessageBox(box: RefObject<HTMLTextAreaElement | null>): void {
  const from = document.activeElement;
  eachFrame(() => {
    const at = document.activeElement;
    if (at && at !== document.body && at !== from) return true;
    box.current?.focus();
    return box.current !== null && document.activeElement === box.current;
  }, 600);
}

/**
 * Focuses the title of `page` once it has rendered: a screen whose script
 * is still arriving draws its title later, so this tries for about two
 * seconds of frames.
 */
export function focusPageTitle(page: PageId): void {
  requestAnimationFrame(() =>
    eachFrame(() => {
      const main = document.querySelector<HTMLElement>("[data-main]");
      const title = main?.getAttribute("data-page") === page ? main.querySelector<HTMLElement>("[data-page-title]") : null;
      title?.focus();
      return title != null;
    }, 120),
  );
}

/**
 * A control that goes away or stops taking presses drops the focus to the
 * page's start. Called when the press has done its work: once the screen has
 * drawn the change, focuses what `next` finds (an element that cannot take
 * the focus is made focusable by script). Only while the focus sits at the
 * page's start: while it is still on `from`, the pressed control, this waits
 * a few frames for it to go, and a place the household moved it to meanwhile
 * is kept.
 */
export function focusNext(from: Element | null, next: () => HTMLElement | null | undefined): void {
  eachFrame(() => {
    const at = document.activeElement;
    if (at && at !== document.body) return at !== from;
    const target = next();
    if (!target) return false;
    if (!target.hasAttribute("tabindex") && target.tabIndex < 0) target.tabIndex = -1;
    target.focus();
    return true;
  });
}

/** A button's props while its action runs: it keeps the focus and ignores presses (a disabled one would drop the focus). */
export function busyButton(busy: boolean, press: () => void): { "aria-disabled"?: true; onClick: () => void } {
  return { "aria-disabled": busy || undefined, onClick: () => (busy ? undefined : press()) };
}
