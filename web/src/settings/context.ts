// The settings record and the look: what the Settings and Appearance screens
// and every screen that shows a settings draft read.

import { createContext, useContext } from "react";
import type { ResolvedTheme, ThemeId } from "../lib/theme";
import type { Settings } from "../lib/types";

export interface SettingsContext {
  settings: Settings | null;
  /** The chosen theme id, "system" included. */
  theme: ThemeId;
  /** The theme shown, with "system" resolved. */
  resolvedTheme: ResolvedTheme;
  setTheme: (id: ThemeId) => void;
  /** Saves a whole record; answers "Saved" or the failure's text. */
  saveSettings: (next: Settings) => Promise<string>;
}

export const SettingsCtx = createContext<SettingsContext | null>(null);

export function useSettings(): SettingsContext {
  const ctx = useContext(SettingsCtx);
  if (!ctx) throw new Error("useSettings outside the page root");
  return ctx;
}
