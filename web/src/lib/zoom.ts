// The page zoom: seven steps, stored under "tovrin-zoom".

import { setWebviewZoom, inApp } from "./bridge";
import { readStore, writeStore } from "./storage";

export const ZOOM_STEPS = [0.6, 0.8, 1, 1.25, 1.5, 1.75, 2] as const;
export const ZOOM_KEY = "tovrin-zoom";

let current = 1;

export function storedZoom(): number {
  const value = Number(readStore(ZOOM_KEY, "1"));
  return (ZOOM_STEPS as readonly number[]).includes(value) ? value : 1;
}

export function currentZoom(): number {
  return current;
}

/** One step up (+1) or down (-1), held at the ends; 0 returns to 1. */
export function nextZoom(from: number, direction: -1 | 0 | 1): number {
  if (direction === 0) return 1;
  const steps = ZOOM_STEPS as readonly number[];
  let at = steps.indexOf(from);
  if (at < 0) at = steps.indexOf(1);
  return steps[Math.min(steps.length - 1, Math.max(0, at + direction))]!;
}

export function applyZoom(factor: number): void {
  current = factor;
  writeStore(ZOOM_KEY, String(factor));
  const root = document.documentElement;
  root.style.setProperty("--zoom", String(factor));
  if (inApp) {
    setWebviewZoom(factor).catch(() => undefined);
  } else {
    root.style.setProperty("zoom", String(factor));
  }
}

/** The zoom direction a key press asks for, or null when it is no zoom key. */
export function zoomKey(e: KeyboardEvent): -1 | 0 | 1 | null {
  if (!(e.metaKey || e.ctrlKey) || e.altKey) return null;
  if (e.key === "=" || e.key === "+") return 1;
  if (e.key === "-" || e.key === "_") return -1;
  if (e.key === "0") return 0;
  return null;
}
