// The page root's settings and look: the record loaded at start (its theme
// applied first), the theme choice, and saving a record. The backend changes
// settings of its own (the key notice's flag, a new engine key, a remote
// connection) and another page may save too, so a save sends only the fields
// this page changed, which the backend writes over the record it holds at
// that moment; this page's saves go one after another.

import { useCallback, useEffect, useMemo, useReducer, useRef, useState } from "react";
import { call, showError } from "../lib/bridge";
import { notify } from "../lib/notices";
import { applyTheme, onAppearanceChange, resolveTheme, storedTheme, type ThemeId } from "../lib/theme";
import type { EngineStatus, Settings } from "../lib/types";
import type { SettingsContext } from "./context";

/** The fields of `next` that differ from `base` (every field without a base). */
function changedFields(base: Settings | null, next: Settings): Partial<Settings> {
  if (!base) return next;
  const changed: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(next)) {
    if (JSON.stringify(value) !== JSON.stringify(base[key as keyof Settings])) changed[key] = value;
  }
  return changed as Partial<Settings>;
}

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

  // Saves run one at a time, so the last change the household made is the
  // one kept.
  const saving = useRef<Promise<unknown>>(Promise.resolve());
  const saveChanges = useCallback(
    (changes: Partial<Settings>): Promise<EngineStatus> => {
      const run = async () => {
        const st = await call("save_settings", { changes });
        setStatus(st);
        return st;
      };
      const done = saving.current.then(run, run);
      saving.current = done.catch(() => undefined);
      return done;
    },
    [setStatus],
  );

  const setTheme = useCallback(
    (id: ThemeId) => {
      const current = settingsRef.current;
      if (!current) return;
      applyTheme(id);
      setThemeId(id);
      setSettings({ ...current, theme: id });
      saveChanges({ theme: id }).catch((err: unknown) => showError(err, "Appearance not saved"));
    },
    [saveChanges],
  );

  const saveSettings = useCallback(
    async (next: Settings): Promise<string> => {
      const before = settingsRef.current;
      try {
        await saveChanges(changedFields(before, next));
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
    [loadSettings, saveChanges],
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
