// While a full-window overlay keeps a history of its own (setup's states),
// it registers its back and forward here; the title bar's arrows and the
// menu's and keyboard's back and forward then move through it instead of
// the places.

import { useSyncExternalStore } from "react";
import type { HistoryControls } from "./history";

let current: HistoryControls | null = null;
const listeners = new Set<() => void>();

export function setOverlayHistory(controls: HistoryControls | null): void {
  current = controls;
  listeners.forEach((fn) => fn());
}

export function overlayHistory(): HistoryControls | null {
  return current;
}

export function useOverlayHistory(): HistoryControls | null {
  return useSyncExternalStore(
    (fn) => {
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
    () => current,
  );
}
