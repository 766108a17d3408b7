// The frame's two contexts: where the household is (page and sections) and
// the window around the screens (sidebar, message box, announcements, the
// clipboard). The subsystems' own contexts live in their folders
// (engine/, settings/, household/); a screen reads only those it needs, so
// it re-renders only when they change.

import { createContext, useContext, type RefObject } from "react";
import type { PageId } from "../lib/history";

export interface NavigationContext {
  page: PageId;
  setPage: (page: PageId) => void;
  workshopSection: string;
  setWorkshopSection: (id: string) => void;
  householdSection: string;
  setHouseholdSection: (id: string) => void;
}

export interface ShellContext {
  /** The newest text for screen readers; the counter repeats a repeated text. */
  spoken: { text: string; n: number } | null;
  announce: (text: string) => void;
  composerRef: RefObject<HTMLTextAreaElement | null>;
  sidebarShown: boolean;
  toggleSidebar: () => void;
  /** Writes a text to the clipboard; false when the clipboard refuses or is missing. */
  copyText: (text: string) => Promise<boolean>;
}

export const NavigationCtx = createContext<NavigationContext | null>(null);
export const ShellCtx = createContext<ShellContext | null>(null);

export function useNavigation(): NavigationContext {
  const ctx = useContext(NavigationCtx);
  if (!ctx) throw new Error("useNavigation outside the page root");
  return ctx;
}

export function useShell(): ShellContext {
  const ctx = useContext(ShellCtx);
  if (!ctx) throw new Error("useShell outside the page root");
  return ctx;
}
