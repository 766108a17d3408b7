// The engine and model state every screen may read: the engine status, the
// model lists, the machine facts, downloads, load progress and the queue,
// and the operations that choose, start and stop models.

import { createContext, useContext } from "react";
import type { ModelLabel } from "../lib/modelLabels";
import type {
  CatalogRow,
  DownloadProgress,
  EngineBuild,
  EngineProgress,
  EngineQueue,
  EngineStatus,
  HardwareInfo,
  InstalledModel,
  ModelChoice,
} from "../lib/types";
import type { EnsuredModel, EnsureRequest } from "./ensure";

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
  /** The engine program's build, while this computer is still building it. */
  build: EngineBuild | null;
  progress: Record<string, DownloadProgress>;
  setProgress: (update: (all: Record<string, DownloadProgress>) => Record<string, DownloadProgress>) => void;
  loadProgress: EngineProgress | null;
  setLoadProgress: (p: EngineProgress | null) => void;
  queue: EngineQueue;
  refreshModels: () => Promise<void>;

  /** Auto chooses the model (the settings' `model_mode` is not "manual"). */
  autoOn: boolean;
  /** The catalog row marked as the recommended default. */
  recommended: CatalogRow | null;
  /** The model to start when none is named. */
  bestDownloaded: string | null;
  /** The last `auto_status` answer with the household's model names in its lines. */
  autoStatus: ModelChoice | null;
  infoFor: (file: string) => InstalledModel | undefined;
  labelFor: (file: string) => ModelLabel;
  titleFor: (file: string) => string;
  techNameFor: (file: string) => string;
  startEngine: (file?: string | null) => Promise<EngineStatus | null>;
  stopEngine: () => Promise<void>;
  chooseModel: (file: string) => Promise<void>;
  useAuto: () => Promise<void>;
  tryStronger: () => Promise<void>;
  downloadCatalog: (id: string) => Promise<void>;
  setUp: () => Promise<void>;
  settingUp: boolean;
  ensureModelFor: (req: EnsureRequest) => Promise<EnsuredModel | null>;
  visionGate: boolean;
  setVisionGate: (on: boolean) => void;
  /**
   * The chat tells the engine state whether it is busy and which chat it
   * shows (its epoch), and how to ask its last question again on a model.
   */
  setChatState: (state: { busy: boolean; epoch: number; askAgain?: (file: string) => void }) => void;
}

export const EngineCtx = createContext<EngineContext | null>(null);

export function useEngine(): EngineContext {
  const ctx = useContext(EngineCtx);
  if (!ctx) throw new Error("useEngine outside the page root");
  return ctx;
}
