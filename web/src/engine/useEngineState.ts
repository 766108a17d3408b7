// The page root's engine and model state: loaded at start, kept up to date
// from the backend's engine, queue, progress and download events; the
// operations that start, stop and choose models, Auto and its answer kept
// fresh, the stronger model, the first-model setup, the model a message
// needs, the model the engine resumes after an update, and the low-memory
// notice.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { call, showError, subscribe } from "../lib/bridge";
import { fileLabel, plainNamePairs, withPlainNames } from "../lib/modelLabels";
import { navigateTo } from "../lib/navigation";
import { notify } from "../lib/notices";
import { readStore, writeStore } from "../lib/storage";
import type {
  CatalogRow,
  DownloadProgress,
  EngineProgress,
  EngineQueue,
  EngineStatus,
  HardwareInfo,
  InstalledModel,
  ModelChoice,
  Settings,
} from "../lib/types";
import type { EngineContext, EngineProbe } from "./context";
import { ensureModelFor as ensureWith, type EnsureRequest, type EnsureWorld } from "./ensure";

/** The name a model file is shown by: its friendly label. */
export function displayName(file: string, catalog: CatalogRow[], installed: InstalledModel[]): string {
  return fileLabel(file, installed.find((m) => m.file === file), catalog).name;
}

/** What the engine state reads and saves of the settings. */
export interface EngineSettingsLink {
  settings: Settings | null;
  saveSettings: (next: Settings) => Promise<string>;
}

const LOW_MEMORY_KEY = "tovrin.lowMemoryNoticeShown";
const LOW_MEMORY_BYTES = 12 * 1024 ** 3;

const failureText = (err: unknown) => (err instanceof Error ? err.message : String(err));
const isCancelled = (err: unknown) => failureText(err) === "cancelled";

/**
 * Owns the engine state. `profileReady` is true once a setup profile is
 * loaded; the engine's key notice and the low-memory notice wait for it.
 */
export function useEngineState(profileReady: boolean, link: EngineSettingsLink): EngineContext {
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
  const [auto, setAuto] = useState<ModelChoice | null>(null);
  const [settingUp, setSettingUp] = useState(false);
  const [visionGate, setVisionGate] = useState(false);
  const [chat, setChat] = useState<{ busy: boolean; epoch: number }>({ busy: false, epoch: 0 });
  const askAgain = useRef<((file: string) => void) | null>(null);
  const returnModel = useRef<string | null>(null);
  const strongerPending = useRef<{ file: string; epoch: number } | null>(null);
  const strongerFile = useRef<string | null>(null);

  if (status.state === "running") lastRunning.current = status.model;

  // The newest values, for operations that read them after awaiting.
  const now = useRef({ status, models, installed, catalog, auto, link, chat });
  now.current = { status, models, installed, catalog, auto, link, chat };

  const autoOn = (link.settings?.model_mode ?? "auto") !== "manual";
  const autoOnRef = () => (now.current.link.settings?.model_mode ?? "auto") !== "manual";

  const infoFor = useCallback((file: string) => installed.find((m) => m.file === file), [installed]);
  const labelFor = useCallback(
    (file: string) => fileLabel(file, installed.find((m) => m.file === file), catalog),
    [installed, catalog],
  );
  const titleFor = useCallback((file: string) => labelFor(file).name, [labelFor]);
  const techNameFor = useCallback((file: string) => labelFor(file).technical, [labelFor]);
  const titleNow = (file: string) =>
    fileLabel(file, now.current.installed.find((m) => m.file === file), now.current.catalog).name;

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

  /** Starts a model file; a failure becomes the "failed" status. Never throws. */
  const startModel = useCallback(async (file: string): Promise<EngineStatus> => {
    const starting: EngineStatus = { state: "starting", model: file };
    now.current.status = starting;
    setStatus(starting);
    setLoadProgress({ elapsed_ms: 0, expected_ms: 1 });
    let result: EngineStatus;
    try {
      result = await call("engine_start", { modelFile: file });
    } catch (err) {
      result = { state: "failed", message: failureText(err) };
    }
    now.current.status = result;
    setStatus(result);
    setLoadProgress(null);
    return result;
  }, []);

  const recommended = useMemo(() => catalog.find((r) => r.recommended_default) ?? null, [catalog]);
  const bestDownloaded = useMemo(() => {
    if (autoOn && auto?.chat_model) return auto.chat_model;
    if (recommended?.downloaded) return recommended.file;
    const first = catalog.find((r) => r.downloaded);
    if (first) return first.file;
    return models[0] ?? null;
  }, [autoOn, auto, recommended, catalog, models]);
  const bestRef = useRef(bestDownloaded);
  bestRef.current = bestDownloaded;

  const startEngine = useCallback(
    async (file?: string | null) => {
      const chosen = file ?? bestRef.current;
      if (!chosen) return null;
      returnModel.current = null;
      return startModel(chosen);
    },
    [startModel],
  );

  const stopEngine = useCallback(async () => {
    returnModel.current = null;
    try {
      setStatus(await call("engine_stop"));
    } catch (err) {
      showError(err);
    }
  }, []);

  const setMode = useCallback(async (mode: "auto" | "manual") => {
    const { settings, saveSettings } = now.current.link;
    if (!settings || settings.model_mode === mode) return;
    const answer = await saveSettings({ ...settings, model_mode: mode });
    if (answer !== "Saved") showError(answer, "Auto not changed");
  }, []);

  const runsHere = (file: string) => {
    const st = now.current.status;
    return st.state === "running" && st.model === file;
  };

  const chooseModel = useCallback(
    async (file: string) => {
      const wasAuto = autoOnRef();
      if (wasAuto && file === now.current.auto?.chat_model) {
        if (!runsHere(file)) await startEngine(file);
        return;
      }
      await setMode("manual");
      if (wasAuto) notify(`Auto is off. Tovrin stays on ${titleNow(file)} until you choose Use Auto in Workshop > Models.`);
      if (!runsHere(file)) await startEngine(file);
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [setMode, startEngine],
  );

  const useAuto = useCallback(async () => {
    await setMode("auto");
    const chatModel = now.current.auto?.chat_model;
    if (chatModel && !runsHere(chatModel)) await startEngine(chatModel);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [setMode, startEngine]);

  const askAuto = useCallback(async (keepOnFailure: boolean) => {
    try {
      const answer = await call("auto_status");
      setAuto(answer);
      now.current.auto = answer;
      return answer;
    } catch {
      if (!keepOnFailure) setAuto(null);
      return keepOnFailure ? now.current.auto : null;
    }
  }, []);

  // The auto answer stays fresh: on focus, and when the engine's state, the
  // running model or the number of model files changes while the chat is idle.
  const runningModel = status.state === "running" || status.state === "starting" ? status.model : null;
  useEffect(() => {
    if (!chat.busy) void askAuto(false);
  }, [status.state, runningModel, models.length, chat.busy, askAuto]);
  useEffect(() => {
    const onFocus = () => void askAuto(false);
    window.addEventListener("focus", onFocus);
    return () => window.removeEventListener("focus", onFocus);
  }, [askAuto]);

  const pairs = useMemo(() => plainNamePairs(catalog, models, titleFor), [catalog, models, titleFor]);
  const autoStatus = useMemo(() => {
    if (!auto) return null;
    const plain = (t: string) => withPlainNames(t, pairs);
    return {
      ...auto,
      auto_line: plain(auto.auto_line),
      models: auto.models.map((m) => ({ ...m, line: plain(m.line) })),
      stronger: auto.stronger ? { ...auto.stronger, line: plain(auto.stronger.line) } : null,
    };
  }, [auto, pairs]);
  const pairsRef = useRef(pairs);
  pairsRef.current = pairs;

  const tryStronger = useCallback(async () => {
    const st = now.current.status;
    if (now.current.chat.busy || !(st.state === "running" || st.state === "running_remote")) return;
    const answer = await askAuto(true);
    const stronger = answer?.stronger;
    if (!stronger) return;
    if (!stronger.fits_now) {
      notify(withPlainNames(stronger.line, pairsRef.current), { ttlMs: null });
      return;
    }
    strongerPending.current = { file: stronger.file, epoch: now.current.chat.epoch };
    strongerFile.current = stronger.file;
    const result = await startModel(stronger.file);
    if (result.state !== "running") strongerPending.current = null;
  }, [askAuto, startModel]);

  // Once the stronger model runs and the same chat is idle, it asks again.
  useEffect(() => {
    const pending = strongerPending.current;
    if (!pending || chat.busy || status.state !== "running" || status.model !== pending.file) return;
    strongerPending.current = null;
    if (chat.epoch === pending.epoch) askAgain.current?.(pending.file);
  }, [status, chat]);

  const downloadCatalog = useCallback(async (id: string) => {
    try {
      await call("download_model", { modelId: id });
    } catch (err) {
      setProgress((all) => {
        const next = { ...all };
        delete next[id];
        return next;
      });
      if (!isCancelled(err)) showError(err, "Download failed");
    }
  }, []);

  const setUp = useCallback(async () => {
    const row = now.current.catalog.find((r) => r.recommended_default);
    if (!row) return;
    try {
      const path = await call("engine_available");
      setEngineProbe({ ok: true, detail: String(path ?? "") });
    } catch (err) {
      setEngineProbe({ ok: false, detail: failureText(err) });
      return;
    }
    setSettingUp(true);
    try {
      await call("download_model", { modelId: row.id });
      await refreshModels();
      await startEngine(row.file);
    } catch (err) {
      if (!isCancelled(err)) showError(err, "Setup did not finish");
    } finally {
      setSettingUp(false);
    }
  }, [refreshModels, startEngine]);

  const ensureModelFor = useCallback(
    (req: EnsureRequest) => {
      const world: EnsureWorld = {
        status: () => now.current.status,
        lastRunning: () => lastRunning.current,
        models: () => now.current.models,
        installed: () => now.current.installed,
        autoOn: autoOnRef,
        autoSwitch: () => now.current.link.settings?.auto_switch,
        auto: () => now.current.auto,
        returnModel: () => returnModel.current,
        setReturnModel: (f) => (returnModel.current = f),
        strongerFile: () => strongerFile.current,
        setStrongerFile: (f) => (strongerFile.current = f),
        start: startModel,
        notify: (text) => notify(text, { ttlMs: null }),
        errorNotice: (text) => notify(text, { kind: "error", ttlMs: null }),
        setVisionGate,
        titleFor: titleNow,
      };
      return ensureWith(world, req);
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [startModel],
  );

  const setChatState = useCallback((state: { busy: boolean; epoch: number; askAgain?: (file: string) => void }) => {
    if (state.askAgain) askAgain.current = state.askAgain;
    setChat((c) => (c.busy === state.busy && c.epoch === state.epoch ? c : { busy: state.busy, epoch: state.epoch }));
  }, []);

  useEffect(() => {
    const stops: (() => void)[] = [];
    // The model lists, then the model to resume after an update.
    void (async () => {
      await refreshModels();
      try {
        const file = await call("update_resume_model");
        if (typeof file === "string" && file !== "") {
          const [cat, inst, listed] = await Promise.all([
            call("catalog_entries").catch(() => [] as CatalogRow[]),
            call("installed_models").catch(() => [] as InstalledModel[]),
            call("list_models").catch(() => [] as string[]),
          ]);
          const record = (inst ?? []).find((m) => m.file === file);
          const name = fileLabel(file, record, cat ?? []).name;
          // Gone when it is no longer among the model files on disk.
          if (!(listed ?? []).includes(file)) {
            notify(`The AI is off after the update. ${name} is no longer on this computer.`, {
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
      (err: unknown) => setEngineProbe({ ok: false, detail: failureText(err) }),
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

  // The low-memory notice, once per computer.
  useEffect(() => {
    if (!profileReady || !hardware) return;
    const ram = hardware.total_ram_bytes;
    if (!(ram > 0 && ram < LOW_MEMORY_BYTES) || readStore(LOW_MEMORY_KEY) !== null) return;
    writeStore(LOW_MEMORY_KEY, "1");
    const gb = Math.round(ram / 1024 ** 3);
    notify(
      `This computer has ${gb} GB of memory. The beta asks for 16 GB or more, and we have not tested it on less. In a long chat, Tovrin answers from your latest messages.`,
      { ttlMs: null },
    );
  }, [profileReady, hardware]);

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
      setProgress,
      loadProgress,
      setLoadProgress,
      queue,
      refreshModels,
      autoOn,
      recommended,
      bestDownloaded,
      autoStatus,
      infoFor,
      labelFor,
      titleFor,
      techNameFor,
      startEngine,
      stopEngine,
      chooseModel,
      useAuto,
      tryStronger,
      downloadCatalog,
      setUp,
      settingUp,
      ensureModelFor,
      visionGate,
      setVisionGate,
      setChatState,
    }),
    [
      status, live, resumable, models, installed, catalog, hardware, engineProbe, progress, loadProgress, queue,
      refreshModels, autoOn, recommended, bestDownloaded, autoStatus, infoFor, labelFor, titleFor, techNameFor,
      startEngine, stopEngine, chooseModel, useAuto, tryStronger, downloadCatalog, setUp, settingUp, ensureModelFor,
      visionGate, setChatState,
    ],
  );
}

