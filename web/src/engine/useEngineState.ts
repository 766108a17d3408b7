// The page root's engine and model state: loaded at start, kept up to date
// from the backend's engine, queue, progress and download events, and the
// model the engine resumes after an update.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { call, showError, subscribe } from "../lib/bridge";
import { navigateTo } from "../lib/navigation";
import { notify } from "../lib/notices";
import type {
  CatalogRow,
  DownloadProgress,
  EngineProgress,
  EngineQueue,
  EngineStatus,
  HardwareInfo,
  InstalledModel,
} from "../lib/types";
import type { EngineContext, EngineProbe } from "./context";

/** The name the household knows a model file by. */
export function displayName(file: string, catalog: CatalogRow[], installed: InstalledModel[]): string {
  return (
    catalog.find((c) => c.file === file)?.name ??
    installed.find((m) => m.file === file)?.name ??
    file.replace(/\.gguf$/i, "")
  );
}

/**
 * Owns the engine state. `profileReady` is true once a setup profile is
 * loaded; the engine's key notice waits for it.
 */
export function useEngineState(profileReady: boolean): EngineContext {
  const [status, setStatus] = useState<EngineStatus>({ state: "stopped" });
  const lastRunning = useRef<string | null>(null);
  const [models, setModels] = useState<string[]>([]);
  const [installed, setInstalled] = useState<InstalledModel[]>([]);
  const [catalog, setCatalog] = useState<CatalogRow[]>([]);
  const [hardware, setHardware] = useState<HardwareInfo | null>(null);
  const [engineProbe, setEngineProbe] = useState<EngineProbe | null>(null);
  const [progress, setProgress] = useState<Record<string, DownloadProgress>>({});
  const [loadProgress, setLoadProgress] = useState<EngineProgress | null>(null);
  const [queue, setQueue] = useState<EngineQueue>({ runs: [], slots: 1 });

  useEffect(() => {
    if (status.state === "running") lastRunning.current = status.model;
  }, [status]);

  const refreshModels = useCallback(async () => {
    try {
      setModels(await call("list_models"));
    } catch {
      /* keeps the last list */
    }
    try {
      setInstalled(await call("installed_models"));
    } catch {
      /* keeps the last list */
    }
    try {
      setCatalog(await call("catalog_entries"));
    } catch {
      /* keeps the last list */
    }
  }, []);

  const startEngine = useCallback(async (file: string): Promise<EngineStatus | null> => {
    try {
      const st = await call("engine_start", { modelFile: file });
      setStatus(st);
      return st;
    } catch (err) {
      showError(err);
      return null;
    } finally {
      setLoadProgress(null);
    }
  }, []);

  useEffect(() => {
    const stops: (() => void)[] = [];
    // The model lists, then the model to resume after an update.
    void (async () => {
      await refreshModels();
      try {
        const file = await call("update_resume_model");
        if (typeof file === "string" && file !== "") {
          const [cat, inst] = await Promise.all([
            call("catalog_entries").catch(() => [] as CatalogRow[]),
            call("installed_models").catch(() => [] as InstalledModel[]),
          ]);
          const name = displayName(file, cat ?? [], inst ?? []);
          if (!(inst ?? []).some((m) => m.file === file)) {
            notify(`The AI is off after the update. ${name} is no longer on this Mac.`, {
              ttlMs: null,
              action: { label: "Choose a Model", run: () => navigateTo({ page: "workshop", workshop: "models" }) },
            });
          } else {
            const st = await startEngine(file);
            if (st?.state !== "running") {
              notify(`The AI is off after the update. ${name} did not start again.`, {
                ttlMs: null,
                action: { label: `Turn On ${name}`, run: () => startEngine(file) },
              });
            }
          }
        }
      } catch {
        /* nothing to resume */
      }
    })();
    call("engine_status")
      .then((st) => st && setStatus(st))
      .catch(() => undefined);
    stops.push(subscribe("engine-status", (st) => setStatus(st)));
    // Machine facts and the engine program.
    call("hardware_info")
      .then((hw) => hw && setHardware(hw))
      .catch(() => undefined);
    call("engine_available").then(
      (path) => setEngineProbe({ ok: true, detail: String(path ?? "") }),
      (err: unknown) => setEngineProbe({ ok: false, detail: err instanceof Error ? err.message : String(err) }),
    );
    // The queue, the load progress and the downloads.
    stops.push(subscribe("engine-queue", (q) => setQueue(q)));
    call("engine_queue")
      .then((q) => q && setQueue(q))
      .catch(() => undefined);
    stops.push(subscribe("engine-progress", (p) => setLoadProgress(p)));
    stops.push(
      subscribe("download-progress", (p) => {
        setProgress((all) => ({ ...all, [p.id]: p }));
        if (p.done) void refreshModels();
      }),
    );
    return () => stops.forEach((stop) => stop());
  }, [refreshModels, startEngine]);

  // The engine's key notice, asked once there is a profile.
  const keyNoticeAsked = useRef(false);
  useEffect(() => {
    if (!profileReady || keyNoticeAsked.current) return;
    keyNoticeAsked.current = true;
    call("engine_key_notice")
      .then((text) => {
        if (typeof text === "string" && text !== "") notify(text, { ttlMs: null });
      })
      .catch(() => undefined);
  }, [profileReady]);

  const live = status.state === "running" || status.state === "running_remote";
  const resumable = status.state === "stopped" && lastRunning.current !== null && models.includes(lastRunning.current);

  return useMemo(
    () => ({
      status,
      setStatus,
      live,
      resumable,
      models,
      installed,
      catalog,
      hardware,
      engineProbe,
      progress,
      loadProgress,
      setLoadProgress,
      queue,
      refreshModels,
    }),
    [status, live, resumable, models, installed, catalog, hardware, engineProbe, progress, loadProgress, queue, refreshModels],
  );
}
