// The page's one update state, made by the root and read by the sidebar's
// update card and the Settings section.

import { createContext, useContext } from "react";
import type { UpdateStatus } from "./logic";

export interface UpdateContext {
  status: UpdateStatus | null;
  /** True while a check asked from the page runs. */
  checking: boolean;
  check: () => Promise<void>;
  restart: () => Promise<void>;
}

export const UpdateCtx = createContext<UpdateContext | null>(null);

export function useUpdates(): UpdateContext {
  const ctx = useContext(UpdateCtx);
  if (!ctx) throw new Error("useUpdates outside the page root");
  return ctx;
}
