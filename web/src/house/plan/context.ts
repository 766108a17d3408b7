// The one loaded house plan the House, Staff and Devices screens share.

import { createContext, useContext } from "react";
import "../commands";
import type { HousePlan } from "./kinds";
import type { ChangeOptions } from "./store";

export interface HouseContext {
  /** Not loaded yet (undefined), none (null), or the plan. */
  plan: HousePlan | null | undefined;
  canUndo: boolean;
  canRedo: boolean;
  /** Loads the plan the first time a house screen shows; later calls do nothing. */
  load: () => Promise<void>;
  set_house: (next: HousePlan | null | ((current: HousePlan | null) => HousePlan | null), options?: ChangeOptions) => void;
  set_lock: (locked: boolean) => void;
  undo: () => void;
  redo: () => void;
}

export const HouseCtx = createContext<HouseContext | null>(null);

export function useHouse(): HouseContext {
  const ctx = useContext(HouseCtx);
  if (!ctx) throw new Error("useHouse outside the page root");
  return ctx;
}
