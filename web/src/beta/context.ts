// The beta state the page loaded at start, for the two start-up questions.

import { createContext, useContext } from "react";
import type { BetaState } from "./logic";

export interface BetaRootContext {
  /** Undefined until `beta_state` answered; null when it failed. */
  state: BetaState | null | undefined;
  /** An answer was stored from a start-up question. */
  markAnswered: () => void;
}

export const BetaRootCtx = createContext<BetaRootContext | null>(null);

export function useBetaRoot(): BetaRootContext {
  const ctx = useContext(BetaRootCtx);
  if (!ctx) throw new Error("useBetaRoot outside the page root");
  return ctx;
}
