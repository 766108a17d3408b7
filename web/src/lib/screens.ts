// Where each section's screen comes from. Later parts of the page register
// their screens here; a section without one shows a plain placeholder.

import { memo, type ComponentType } from "react";

export type ScreenPage = "household" | "workshop";

const screens = new Map<string, ComponentType>();

export function registerScreen(page: ScreenPage, section: string, screen: ComponentType): void {
  screens.set(`${page}:${section}`, screen);
}

export function screenFor(page: ScreenPage, section: string): ComponentType | undefined {
  return screens.get(`${page}:${section}`);
}

/** Full-window overlays ("beta", "terms", "onboarding") brought by their screens. */
export type OverlayName = "beta" | "terms" | "onboarding";

const overlays = new Map<OverlayName, ComponentType>();

/** The overlay takes no props, so it re-renders only for the contexts it reads. */
export function registerOverlay(name: OverlayName, screen: ComponentType): void {
  overlays.set(name, memo(screen));
}

export function overlayFor(name: string): ComponentType | undefined {
  return overlays.get(name as OverlayName);
}
