// The engine and model state every screen may read: the engine status, the
// model lists, the machine facts, downloads, load progress and the queue.

import { createContext, useContext } from "react";
import type {
  CatalogRow,
  DownloadProgress,
  EngineProgress,
  EngineQueue,
  EngineStatus,
  HardwareInfo,
  InstalledModel,
} from "../lib/types";

export interface EngineProbe {
  ok: boolean;
  detail: string;
}

export interface EngineContext {
  status: EngineStatus;
  setStatus: (status: EngineStatus) => void;
  /** The engine runs here or on another computer. */
  live: boolean;
  /** The engine is stopped and the last model seen running is still installed. */
  resumable: boolean;
  models: string[];
  installed: InstalledModel[];
  catalog: CatalogRow[];
  hardware: HardwareInfo | null;
  engineProbe: EngineProbe | null;
  progress: Record<string, DownloadProgress>;
  loadProgress: EngineProgress | null;
  setLoadProgress: (p: EngineProgress | null) => void;
  queue: EngineQueue;
  refreshModels: () => Promise<void>;
}

export const EngineCtx = createContext<EngineContext | null>(null);

export function useEngine(): EngineContext {
  const ctx = useContext(EngineCtx);
  if (!ctx) throw new Error("useEngine outside the page root");
  return ctx;
}
