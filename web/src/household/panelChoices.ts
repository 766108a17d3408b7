// What the Household panel shows: the household's stored choices (kept in
// page storage and shared by the panel and the title bar's view buttons), the
// widgets' order, and what those resolve to.

import { useSyncExternalStore } from "react";
import { readStore, writeStore } from "../lib/storage";
import { STAFF_VIEW_ID, type PanelChoices, type PanelMode } from "./panel";

export const CHOICES_KEY = "tovrin-panel-choices";

const MODES: PanelMode[] = ["none", "staff", "system", "both"];

export function defaultChoices(): PanelChoices {
  return { mode: "staff", hidden: [], order: [] };
}

/** Stored text to choices; anything unreadable gives the defaults. */
export function readPanelChoices(text: string | null): PanelChoices {
  if (text === null) return defaultChoices();
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return defaultChoices();
  }
  if (!value || typeof value !== "object" || Array.isArray(value)) return defaultChoices();
  const v = value as Record<string, unknown>;
  const texts = (x: unknown) => (Array.isArray(x) ? x.filter((e): e is string => typeof e === "string") : []);
  return {
    mode: MODES.includes(v.mode as PanelMode) ? (v.mode as PanelMode) : "staff",
    hidden: texts(v.hidden),
    order: texts(v.order),
  };
}

/** The ids in the household's order, then the others in their natural order. */
export function widgetOrder(order: string[], existing: string[]): string[] {
  const out: string[] = [];
  for (const id of order) if (existing.includes(id) && !out.includes(id)) out.push(id);
  for (const id of existing) if (!out.includes(id)) out.push(id);
  return out;
}

export type PanelKind = "none" | "staff" | "system" | "both";

/** What the panel shows, given the choices and the system widget ids there are. */
export function panelShows(choices: PanelChoices, systemIds: string[]): { kind: PanelKind; items: string[] } {
  if (choices.mode === "none") return { kind: "none", items: [] };
  if (choices.mode === "staff") return { kind: "staff", items: [STAFF_VIEW_ID] };
  const ordered = widgetOrder(choices.order, [STAFF_VIEW_ID, ...systemIds]).filter((id) => !choices.hidden.includes(id));
  const systems = ordered.filter((id) => id !== STAFF_VIEW_ID);
  if (systems.length === 0) return { kind: "staff", items: [STAFF_VIEW_ID] };
  if (choices.mode === "system") return { kind: "system", items: systems };
  return { kind: ordered.includes(STAFF_VIEW_ID) ? "both" : "system", items: ordered };
}

let stored: PanelChoices | null = null;
const subscribers = new Set<() => void>();

/** The household's choices, read from page storage once. */
export function panelChoices(): PanelChoices {
  stored ??= readPanelChoices(readStore(CHOICES_KEY));
  return stored;
}

/** Changes the choices; each change is written back at once. */
export function setPanelChoices(next: PanelChoices): void {
  stored = next;
  writeStore(CHOICES_KEY, JSON.stringify(next));
  for (const fn of subscribers) fn();
}

function subscribe(fn: () => void): () => void {
  subscribers.add(fn);
  return () => subscribers.delete(fn);
}

export function usePanelChoices(): [PanelChoices, (c: PanelChoices) => void] {
  return [useSyncExternalStore(subscribe, panelChoices), setPanelChoices];
}
