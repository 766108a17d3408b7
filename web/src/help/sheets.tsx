// The sheets Help opens over any page: What's New for one release (or all of
// them) and the legal documents. Anything may open them; the host in the
// page root draws the one that is open.

import { useSyncExternalStore, type ComponentType } from "react";
import { call } from "../lib/bridge";
import { onDemand } from "../lib/lazy";
import type { LegalId } from "./legalFallback";

export type { LegalId };

type Sheet = { kind: "whats-new"; version: string | null } | { kind: "legal"; id: LegalId } | null;

let sheet: Sheet = null;
const subscribers = new Set<() => void>();
function set(next: Sheet): void {
  sheet = next;
  for (const fn of subscribers) fn();
}
function subscribe(fn: () => void): () => void {
  subscribers.add(fn);
  return () => subscribers.delete(fn);
}

/** Opens What's New for a version; none (or null) asks the backend for the running one. */
export function openWhatsNew(version?: string | null): void {
  if (version) {
    set({ kind: "whats-new", version });
    return;
  }
  call("app_info")
    .then((info) => set({ kind: "whats-new", version: info?.version ?? null }))
    .catch(() => set({ kind: "whats-new", version: null }));
}

export function openLegal(id: LegalId): void {
  set({ kind: "legal", id });
}

export function closeSheet(): void {
  set(null);
}

const legalSheets = new Map<LegalId, ComponentType<{ onClose: () => void }>>();

/** The updates part brings the documents themselves. */
export function registerLegalSheet(id: LegalId, sheetComponent: ComponentType<{ onClose: () => void }>): void {
  legalSheets.set(id, sheetComponent);
}

// What's New arrives with its own script (the release notes in it) when first opened.
const WhatsNewSheet = onDemand(() => import("./whatsNew").then((m) => m.WhatsNewSheet), () => null);

// The stand-in for a legal document no part registered comes with its own script.
const LegalFallback = onDemand(() => import("./legalFallback").then((m) => m.LegalFallback), () => null);

export function HelpSheetsHost() {
  const open = useSyncExternalStore(subscribe, () => sheet);
  if (!open) return null;
  if (open.kind === "whats-new") return <WhatsNewSheet version={open.version} onClose={closeSheet} />;
  const Registered = legalSheets.get(open.id);
  return Registered ? <Registered onClose={closeSheet} /> : <LegalFallback id={open.id} onClose={closeSheet} />;
}
