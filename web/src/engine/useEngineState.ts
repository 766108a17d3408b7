// The page root's engine and model state: loaded at start, kept up to date
// from the backend's engine, queue, progress and download events; Auto's
// answer kept fresh, the model names, and the operations that start, stop
// and choose models (their rules in ./actions, fetched just after the first
// screen, with the full model labels).

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { call, errorText, subscribe } from "../lib/bridge";
import { onDemandModule } from "../lib/lazy";
import type { ModelLabel } from "../lib/modelLabels";
import { fileNames, fileTitle, plainNamePairs, withPlainNames } from "../lib/modelNames";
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
import type { EngineCore, EngineSettingsLink } from "./actions";
import type { EngineContext, EngineProbe } from "./context";
import type { EnsureRequest } from "./ensure";

/** The name a model file is shown by: its friendly label. */
export function displayName(file: string, catalog: CatalogRow[], installed: InstalledModel[]): string {
  return fileTitle(file, installed.find((m) => m.file === file), catalog);
}

const actions = onDemandModule(() => import("./actions"));
const fullLabels = onDemandModule(() => import("../lib/modelLabels"));

type LabelOf = (file: string, info: InstalledModel | undefined, catalog: CatalogRow[]) => ModelLabel;

/** A file's label from its names alone, until the full labels have arrived. */
const namesOnly: LabelOf = (file, info, catalog) => {
  const { name, technical, row, listedId } = fileNames(file, info, catalog);
  return { name, maker: null, technical, tags: [], bestFor: null, caution: null, toolsNote: null, fromList: !!row || listedId !== null };
};


/** How often the page looks at the engine program's build while it is missing. */
const BUILD_LOOK_MS = 2000;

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
  const [build, setBuild] = useState<EngineBuild | null>(null);
  const [progress, setProgress] = useState<Record<string, DownloadProgress>>({});
  const [loadProgress, setLoadProgress] = useState<EngineProgress | null>(null);
  const [queue, setQueue] = useState<EngineQueue>({ runs: [], slots: 1 });
  const [auto, setAuto] = useState<ModelChoice | null>(null);
  const [settingUp, setSettingUp] = useState(false);
  const [visionGate, setVisionGate] = useState(false);
  const [chat, setChat] = useState<{ busy: boolean; epoch: number }>({ busy: false, epoch: 0 });
  const [labelOf, setLabelOf] = useState<LabelOf>(() => namesOnly);
  const askAgain = useRef<((file: string) => void) | null>(null);
  const returnModel = useRef<string | null>(null);
  const strongerPending = useRef<{ file: string; epoch: number } | null>(null);
  const strongerFile = useRef<string | null>(null);

  if (status.state === "running") lastRunning.current = status.model;

  // The newest values, for operations that read them after awaiting.
  const now = useRef({ status, models, installed, catalog, auto, link, chat });
  now.current = { status, models, installed, catalog, auto, link, chat };

  const autoOn = (link.settings?.model_mode ?? "auto") !== "manual";

  const infoFor = useCallback((file: string) => installed.find((m) => m.file === file), [installed]);
  const labelFor = useCallback(
    (file: string) => labelOf(file, installed.find((m) => m.file === file), catalog),
    [labelOf, installed, catalog],
  );
  const titleFor = useCallback(
    (file: string) => fileTitle(file, installed.find((m) => m.file === file), catalog),
    [installed, catalog],
  );
  const techNameFor = useCallback(
    (file: string) => fileNames(file, installed.find((m) => m.file === file), catalog).technical,
    [installed, catalog],
  );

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

  // What the operations work on: refs, setters and stable callbacks only.
  const core = useRef<EngineCore | null>(null);
  core.current ??= {
    now,
    lastRunning,
    returnModel,
    strongerPending,
    strongerFile,
    best: bestRef,
    pairs: pairsRef,
    setStatus,
    setLoadProgress,
    setProgress,
    setEngineProbe,
    setSettingUp,
    setVisionGate,
    refreshModels,
    askAuto,
  };
  const run = core.current;

  const startEngine = useCallback(async (file?: string | null) => (await actions()).startEngine(run, file), [run]);
  const stopEngine = useCallback(async () => (await actions()).stopEngine(run), [run]);
  const chooseModel = useCallback(async (file: string) => (await actions()).chooseModel(run, file), [run]);
  const useAuto = useCallback(async () => (await actions()).useAuto(run), [run]);
  const tryStronger = useCallback(async () => (await actions()).tryStronger(run), [run]);
  const downloadCatalog = useCallback(async (id: string) => (await actions()).downloadCatalog(run, id), [run]);
  const setUp = useCallback(async () => (await actions()).setUp(run), [run]);
  const ensureModelFor = useCallback(async (req: EnsureRequest) => (await actions()).ensureModelFor(run, req), [run]);

  // Once the stronger model runs and the same chat is idle, it asks again.
  useEffect(() => {
    const pending = strongerPending.current;
    if (!pending || chat.busy || status.state !== "running" || status.model !== pending.file) return;
    strongerPending.current = null;
    if (chat.epoch === pending.epoch) askAgain.current?.(pending.file);
  }, [status, chat]);

  const setChatState = useCallback((state: { busy: boolean; epoch: number; askAgain?: (file: string) => void }) => {
    if (state.askAgain) askAgain.current = state.askAgain;
    setChat((c) => (c.busy === state.busy && c.epoch === state.epoch ? c : { busy: state.busy, epoch: state.epoch }));
  }, []);

  useEffect(() => {
    const stops: (() => void)[] = [];
    // The operations and the full model labels arrive just after the first screen.
    let mounted = true;
    void actions().catch(() => undefined);
    fullLabels().then(
      (m) => mounted && setLabelOf(() => m.fileLabel),
      () => undefined,
    );
    // The model lists, then the model to resume after an update.
    void (async () => {
      await refreshModels();
      try {
        const file = await call("update_resume_model");
        if (typeof file === "string" && file !== "") await (await actions()).resumeAfterUpdate(run, file);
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
      (err: unknown) => setEngineProbe({ ok: false, detail: errorText(err) }),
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
    return () => {
      mounted = false;
      stops.forEach((stop) => stop());
    };
  }, [refreshModels, run]);

  // While the engine program is missing, this computer may still be building
  // it: the build's progress shows, and once the program is there it is
  // found again.
  const programMissing = engineProbe !== null && !engineProbe.ok;
  useEffect(() => {
    if (!programMissing) return;
    let live = true;
    const look = async () => {
      const now = await call("engine_build").catch(() => null);
      if (!live) return;
      setBuild(now);
      if (now !== null) return;
      call("engine_available").then(
        (path) => live && setEngineProbe({ ok: true, detail: String(path ?? "") }),
        () => undefined,
      );
    };
    void look();
    const timer = setInterval(() => void look(), BUILD_LOOK_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [programMissing]);

  // The engine's key notice, asked once there is a profile.
  const keyNoticeAsked = useRef(false);
  useEffect(() => {
    if (!profileReady || keyNoticeAsked.current) return;
    keyNoticeAsked.current = true;
    actions().then(
      (m) => m.keyNotice(),
      () => undefined,
    );
  }, [profileReady]);

  // The low-memory notice, once per computer.
  useEffect(() => {
    if (!profileReady || !hardware) return;
    actions().then(
      (m) => m.lowMemoryNotice(hardware),
      () => undefined,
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
      build: programMissing ? build : null,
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
      status, live, resumable, models, installed, catalog, hardware, engineProbe, programMissing, build, progress, loadProgress, queue,
      refreshModels, autoOn, recommended, bestDownloaded, autoStatus, infoFor, labelFor, titleFor, techNameFor,
      startEngine, stopEngine, chooseModel, useAuto, tryStronger, downloadCatalog, setUp, settingUp, ensureModelFor,
      visionGate, setChatState,
    ],
  );
}
