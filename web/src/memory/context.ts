// The memory state the page root keeps: the waiting and seen counts, and the
// outcome of each proposal decided while the page lives (shared by the
// Remember card and Household > Memory).

import { createContext, useContext } from "react";
import type { Outcome } from "./logic";

export interface MemoryContext {
  /** Entries of memory_pending at the last load; null before the first. */
  waiting: number | null;
  /** True while a seen count exists and the waiting count is greater. */
  unseen: boolean;
  /** Loads the waiting count again; a failed load leaves it as it was. */
  loadWaiting: () => Promise<void>;
  /** Sets the waiting count from a fresh list and marks it seen. */
  markSeen: (waiting: number) => void;
  outcomes: ReadonlyMap<string, Outcome>;
  setOutcome: (id: string, outcome: Outcome | null) => void;
}

export const MemoryCtx = createContext<MemoryContext | null>(null);

export function useMemory(): MemoryContext {
  const ctx = useContext(MemoryCtx);
  if (!ctx) throw new Error("useMemory outside the page root");
  return ctx;
}

/** The side bar's marks; nothing without the memory state. */
export function useMemoryMarks(): { waiting: number; unseen: boolean } {
  const ctx = useContext(MemoryCtx);
  return { waiting: ctx?.waiting ?? 0, unseen: ctx?.unseen ?? false };
}
