// The page's places: three pages and their sections.

import type { PageId } from "./history";

export interface PageInfo {
  id: PageId;
  label: string;
  hint: string;
}

export const PAGES: PageInfo[] = [
  { id: "chat", label: "Chat", hint: "Ask, drop files, give instructions" },
  { id: "household", label: "Household", hint: "Your home, its staff and devices" },
  { id: "workshop", label: "Workshop", hint: "Models, engine, tools and network" },
];

export interface SectionInfo {
  id: string;
  label: string;
}

export const HOUSEHOLD_SECTIONS: SectionInfo[] = [
  { id: "house", label: "House" },
  { id: "staff", label: "Staff" },
  { id: "devices", label: "Devices" },
  { id: "folders", label: "Folders" },
  { id: "filing", label: "Filing" },
  { id: "memory", label: "Memory" },
];

export const WORKSHOP_GROUPS: { heading: string; sections: SectionInfo[] }[] = [
  {
    heading: "Build",
    sections: [
      { id: "console", label: "Console" },
      { id: "artifacts", label: "Artifacts" },
      { id: "routines", label: "Routines" },
    ],
  },
  {
    heading: "Customize",
    sections: [
      { id: "models", label: "Models" },
      { id: "engine", label: "Engine" },
      { id: "diagnostics", label: "Diagnostics" },
      { id: "tools", label: "Tools" },
      { id: "network", label: "Network" },
      { id: "agents", label: "Staff files" },
      { id: "memory", label: "Memory files" },
      { id: "appearance", label: "Appearance" },
    ],
  },
  {
    heading: "Household",
    sections: [
      { id: "general", label: "Settings" },
      { id: "members", label: "Members" },
      { id: "analytics", label: "Analytics" },
      { id: "help", label: "Help" },
      { id: "extensions", label: "Extensions" },
      { id: "changelog", label: "What's New" },
    ],
  },
];

/** Reached from Settings and setup only; no sidebar entry. */
export const HIDDEN_WORKSHOP_SECTIONS: SectionInfo[] = [{ id: "movein", label: "Move in" }];

export const WORKSHOP_SECTIONS: SectionInfo[] = [
  ...WORKSHOP_GROUPS.flatMap((g) => g.sections),
  ...HIDDEN_WORKSHOP_SECTIONS,
];

export interface NavTarget {
  page: PageId;
  household?: string;
  workshop?: string;
}

let navigator: ((target: NavTarget) => void) | null = null;

/** The root registers the in-page navigation handler here. */
export function setNavigator(fn: ((target: NavTarget) => void) | null): void {
  navigator = fn;
}

export function navigateTo(target: NavTarget): void {
  navigator?.(target);
}
