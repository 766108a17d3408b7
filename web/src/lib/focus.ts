// Moving the focus to elements that may not have rendered yet.

import type { PageId } from "./history";

/** Tries once per animation frame, up to ten frames, until `fn` succeeds. */
export function eachFrame(fn: () => boolean, tries = 10): void {
  if (fn() || tries <= 1) return;
  requestAnimationFrame(() => eachFrame(fn, tries - 1));
}

/** Focuses the title of `page` once it has rendered. */
export function focusPageTitle(page: PageId): void {
  requestAnimationFrame(() =>
    eachFrame(() => {
      const main = document.querySelector<HTMLElement>("[data-main]");
      const title = main?.getAttribute("data-page") === page ? main.querySelector<HTMLElement>("[data-page-title]") : null;
      title?.focus();
      return title != null;
    }),
  );
}
