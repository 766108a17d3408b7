// The page root's settings and look: the record loaded at start (its theme
// applied first), the theme choice, and saving a whole record.

import { useCallback, useEffect, useMemo, useReducer, useRef, useState } from "react";
import { call, showError } from "../lib/bridge";
import { notify } from "../lib/notices";
import { applyTheme, onAppearanceChange, resolveTheme, storedTheme, type ThemeId } from "../lib/theme";
import type { EngineStatus, Settings } from "../lib/types";
import type { SettingsContext } from "./context";

/** `setStatus` takes the engine status that every settings save answers. */
export function useSettingsState(setStatus: (status: EngineStatus) => void): SettingsContext {
  const [settings, setSettings] = useState<Settings | null>(null);
  const [themeId, setThemeId] = useState<ThemeId>(() => storedTheme());
  const [systemTick, bumpSystem] = useReducer((n: number) => n + 1, 0);
  const resolvedTheme = useMemo(() => resolveTheme(themeId), [themeId, systemTick]);

  const loadSettings = useCallback(async () => {
    try {
      const s = await call("get_settings");
      applyTheme(s.theme);
      setThemeId(storedTheme());
      setSettings(s);
      return s;
    } catch {
      return null;
    }
  }, []);

  const settingsRef = useRef(settings);
  settingsRef.current = settings;

  const setTheme = useCallback(
    (id: ThemeId) => {
      const current = settingsRef.current;
      if (!current) return;
      applyTheme(id);
      setThemeId(id);
      const next = { ...current, theme: id };
      setSettings(next);
      call("save_settings", { new: next })
        .then((st) => setStatus(st))
        .catch((err: unknown) => showError(err, "Appearance not saved"));
    },
    [setStatus],
  );

  const saveSettings = useCallback(
    async (next: Settings): Promise<string> => {
      const before = settingsRef.current;
      try {
        const st = await call("save_settings", { new: next });
        setStatus(st);
        const reloaded = await loadSettings();
        if (reloaded) {
          if (next.mcp_auto_approve && !before?.mcp_auto_approve && !reloaded.mcp_auto_approve) {
            notify("Let low-risk tools run without asking was not turned on.");
          }
          if (next.lan_enabled && !before?.lan_enabled && !reloaded.lan_enabled) {
            notify("Share the AI on my home network was not turned on.");
          }
        }
        return "Saved";
      } catch (err) {
        return err instanceof Error ? err.message : String(err);
      }
    },
    [loadSettings, setStatus],
  );

  useEffect(() => {
    void loadSettings();
    // The system's light and dark preference, for the theme System.
    return onAppearanceChange(bumpSystem);
  }, [loadSettings]);

  const theme = settings ? (settings.theme as ThemeId) : themeId;
  return useMemo(
    () => ({ settings, theme, resolvedTheme, setTheme, saveSettings }),
    [settings, theme, resolvedTheme, setTheme, saveSettings],
  );
}
