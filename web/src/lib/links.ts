// Outside links open through the backend; the page never navigates away.

import { call } from "./bridge";

export function outsideUrl(href: string): string | null {
  if (!/^(https?:|mailto:)/i.test(href)) return null;
  return href.replace(/^http:/i, "https:");
}

export function handleLinkClick(e: MouseEvent): void {
  const target = e.target as Element | null;
  const anchor = target?.closest?.("a[href]") as HTMLAnchorElement | null;
  if (!anchor) return;
  const href = anchor.getAttribute("href") ?? "";
  if (href.startsWith("#")) return;
  e.preventDefault();
  const live = anchor.hasAttribute("data-live-link") || anchor.closest("[data-live-links]") !== null;
  const url = live ? outsideUrl(href) : null;
  if (url) call("open_external", { url }).catch(() => undefined);
}

export function installLinkHandler(): () => void {
  document.addEventListener("click", handleLinkClick, true);
  return () => document.removeEventListener("click", handleLinkClick, true);
}
