// The page's nine looks. The settings record's `theme` is the truth; page
// storage's "tovrin-theme" mirrors it so theme-boot can paint the first frame.
//
// SCHEMES also lives in public/theme-boot.js; the two copies must match.

import { readStore, writeStore } from "./storage";
import wordmarkGold from "../assets/wordmark-gold.png";
import wordmarkWhite from "../assets/wordmark-white.png";
import wordmarkBlack from "../assets/wordmark-black.png";

export type Scheme = "dark" | "light";
export type ResolvedTheme = "tovrin" | "light" | "dark" | "dusk" | "hearth" | "orchard" | "blossom" | "morning";
export type ThemeId = ResolvedTheme | "system";

export const THEME_KEY = "tovrin-theme";
export const DEFAULT_THEME: ResolvedTheme = "tovrin";

export const SCHEMES: Record<ResolvedTheme, Scheme> = {
  tovrin: "dark",
  light: "light",
  dark: "dark",
  dusk: "dark",
  hearth: "dark",
  orchard: "dark",
  blossom: "light",
  morning: "light",
};

export function isResolvedTheme(id: string): id is ResolvedTheme {
  return Object.prototype.hasOwnProperty.call(SCHEMES, id);
}

export function isThemeId(id: string): id is ThemeId {
  return id === "system" || isResolvedTheme(id);
}

const DARK_QUERY = "(prefers-color-scheme: dark)";

function computerPrefersDark(): boolean {
  try {
    return window.matchMedia(DARK_QUERY).matches;
  } catch {
    return false;
  }
}

/** The valid stored theme, or the default. */
export function storedTheme(): ThemeId {
  const value = readStore(THEME_KEY, "");
  return isThemeId(value) ? value : DEFAULT_THEME;
}

/** "system" becomes this computer's look ("light" when it cannot be read); unknown ids the default. */
export function resolveTheme(id: string): ResolvedTheme {
  if (id === "system") return computerPrefersDark() ? "dark" : "light";
  return isResolvedTheme(id) ? id : DEFAULT_THEME;
}

function stamp(resolved: ResolvedTheme): void {
  const root = document.documentElement;
  root.setAttribute("data-theme", resolved);
  root.setAttribute("data-scheme", SCHEMES[resolved]);
}

let following = false;

/** Follows this computer's light and dark preference; answers the stop function. */
export function onAppearanceChange(fn: () => void): () => void {
  try {
    const mq = window.matchMedia(DARK_QUERY);
    mq.addEventListener("change", fn);
    return () => mq.removeEventListener("change", fn);
  } catch {
    return () => undefined;
  }
}

/** Applies a chosen theme to the document and stores it. */
export function applyTheme(id: string): ResolvedTheme {
  const resolved = resolveTheme(id);
  stamp(resolved);
  if (!following) {
    following = true;
    onAppearanceChange(() => {
      if (storedTheme() === "system") stamp(resolveTheme("system"));
    });
  }
  writeStore(THEME_KEY, isThemeId(id) ? id : DEFAULT_THEME);
  return resolved;
}

export type Wordmark = "gold" | "white" | "black";

export function wordmarkFor(resolved: ResolvedTheme): Wordmark {
  if (resolved === "dark") return "white";
  return SCHEMES[resolved] === "light" ? "black" : "gold";
}

export const WORDMARKS: Record<Wordmark, string> = {
  gold: wordmarkGold,
  white: wordmarkWhite,
  black: wordmarkBlack,
};
