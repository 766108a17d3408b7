// The frame's two contexts: where the household is (page and sections) and
// the window around the screens (sidebar, message box, announcements, the
// clipboard). The subsystems' own contexts live in their folders
// (engine/, settings/, household/); a screen reads only those it needs, so
// it re-renders only when they change.

import { createContext, useContext, type RefObject } from "react";
import type { PageId } from "./history";
import type { NavTarget } from "./navigation";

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

export interface ChatSummary {
  id: string;
  title: string;
}

/** Where the household is, as the page root keeps it and hands the chat. */
export interface NavigationState {
  nav: NavigationContext;
  chatId: string | null;
  setChatId: (id: string | null) => void;
  convos: ChatSummary[];
  /** The chat screen hands the list it loaded to the history and the sidebar. */
  setConvos: (list: ChatSummary[]) => void;
  composerRef: RefObject<HTMLTextAreaElement | null>;
  navigate: (target: NavTarget) => void;
  toMessageBox: () => void;
  newChat: () => void;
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
