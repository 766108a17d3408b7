// The engine state's operations, fetched after the page's first screen:
// starting, stopping and choosing models, Auto on and off, the stronger
// model, a catalog download, the first-model setup, the model a message
// needs, the model the engine resumes after an update, and the notices
// asked once there is a profile. Each works on the `EngineCore` the page
// root's engine state hands it: its newest values, its refs and setters.

import { call, errorText, showError } from "../lib/bridge";
import { fileTitle, withPlainNames, type NamePair } from "../lib/modelNames";
import { navigateTo } from "../lib/navigation";
import { notify } from "../lib/notices";
import { readStore, writeStore } from "../lib/storage";
import type {
  CatalogRow,
  DownloadProgress,
  EngineProgress,
  EngineStatus,
  HardwareInfo,
  InstalledModel,
  ModelChoice,
  Settings,
} from "../lib/types";
import type { EngineProbe } from "./context";
import { ensureModelFor as ensureWith, type EnsuredModel, type EnsureRequest, type EnsureWorld } from "./ensure";

/** What the engine state reads and saves of the settings. */
export interface EngineSettingsLink {
  settings: Settings | null;
  saveSettings: (next: Settings) => Promise<string>;
}

interface Box<T> {
  current: T;
}

/** What the operations read and set of the engine state. */
export interface EngineCore {
  /** The newest values, for operations that read them after awaiting. */
  now: Box<{
    status: EngineStatus;
    models: string[];
    installed: InstalledModel[];
    catalog: CatalogRow[];
    auto: ModelChoice | null;
    link: EngineSettingsLink;
    chat: { busy: boolean; epoch: number };
  }>;
  lastRunning: Box<string | null>;
  returnModel: Box<string | null>;
  strongerPending: Box<{ file: string; epoch: number } | null>;
  strongerFile: Box<string | null>;
  /** The model to start when none is named. */
  best: Box<string | null>;
  /** The pairs that put the household's model names in backend texts. */
  pairs: Box<NamePair[]>;
  setStatus: (status: EngineStatus) => void;
  setLoadProgress: (p: EngineProgress | null) => void;
  setProgress: (update: (all: Record<string, DownloadProgress>) => Record<string, DownloadProgress>) => void;
  setEngineProbe: (probe: EngineProbe) => void;
  setSettingUp: (on: boolean) => void;
  setVisionGate: (on: boolean) => void;
  refreshModels: () => Promise<void>;
  askAuto: (keepOnFailure: boolean) => Promise<ModelChoice | null>;
}

const LOW_MEMORY_KEY = "tovrin.lowMemoryNoticeShown";
const LOW_MEMORY_BYTES = 12 * 1024 ** 3;

const isCancelled = (err: unknown) => errorText(err) === "cancelled";

const autoOn = (core: EngineCore) => (core.now.current.link.settings?.model_mode ?? "auto") !== "manual";

const titleNow = (core: EngineCore, file: string) =>
  fileTitle(file, core.now.current.installed.find((m) => m.file === file), core.now.current.catalog);

const runsHere = (core: EngineCore, file: string) => {
  const st = core.now.current.status;
  return st.state === "running" && st.model === file;
};

/** Starts a model file; a failure becomes the "failed" status. Never throws. */
export async function startModel(core: EngineCore, file: string): Promise<EngineStatus> {
  const starting: EngineStatus = { state: "starting", model: file };
  core.now.current.status = starting;
  core.setStatus(starting);
  core.setLoadProgress({ elapsed_ms: 0, expected_ms: 1 });
  let result: EngineStatus;
  try {
    result = await call("engine_start", { modelFile: file });
  } catch (err) {
    result = { state: "failed", message: errorText(err) };
  }
  core.now.current.status = result;
  core.setStatus(result);
  core.setLoadProgress(null);
  return result;
}

export async function startEngine(core: EngineCore, file?: string | null): Promise<EngineStatus | null> {
  const chosen = file ?? core.best.current;
  if (!chosen) return null;
  core.returnModel.current = null;
  return startModel(core, chosen);
}

export async function stopEngine(core: EngineCore): Promise<void> {
  core.returnModel.current = null;
  try {
    core.setStatus(await call("engine_stop"));
  } catch (err) {
    showError(err);
  }
}

async function setMode(core: EngineCore, mode: "auto" | "manual") {
  const { settings, saveSettings } = core.now.current.link;
  if (!settings || settings.model_mode === mode) return;
  const answer = await saveSettings({ ...settings, model_mode: mode });
  if (answer !== "Saved") showError(answer, "Auto not changed");
}

export async function chooseModel(core: EngineCore, file: string): Promise<void> {
  const wasAuto = autoOn(core);
  if (wasAuto && file === core.now.current.auto?.chat_model) {
    if (!runsHere(core, file)) await startEngine(core, file);
    return;
  }
  await setMode(core, "manual");
  if (wasAuto) notify(`Auto is off. Tovrin stays on ${titleNow(core, file)} until you choose Use Auto in Workshop > Models.`);
  if (!runsHere(core, file)) await startEngine(core, file);
}

export async function useAuto(core: EngineCore): Promise<void> {
  await setMode(core, "auto");
  const chatModel = core.now.current.auto?.chat_model;
  if (chatModel && !runsHere(core, chatModel)) await startEngine(core, chatModel);
}

export async function tryStronger(core: EngineCore): Promise<void> {
  const st = core.now.current.status;
  if (core.now.current.chat.busy || !(st.state === "running" || st.state === "running_remote")) return;
  const answer = await core.askAuto(true);
  const stronger = answer?.stronger;
  if (!stronger) return;
  if (!stronger.fits_now) {
    notify(withPlainNames(stronger.line, core.pairs.current), { ttlMs: null });
    return;
  }
  core.strongerPending.current = { file: stronger.file, epoch: core.now.current.chat.epoch };
  core.strongerFile.current = stronger.file;
  const result = await startModel(core, stronger.file);
  if (result.state !== "running") core.strongerPending.current = null;
}

export async function downloadCatalog(core: EngineCore, id: string): Promise<void> {
  try {
    await call("download_model", { modelId: id });
  } catch (err) {
    core.setProgress((all) => {
      const next = { ...all };
      delete next[id];
      return next;
    });
    if (!isCancelled(err)) showError(err, "Download failed");
  }
}

export async function setUp(core: EngineCore): Promise<void> {
  const row = core.now.current.catalog.find((r) => r.recommended_default);
  if (!row) return;
  try {
    const path = await call("engine_available");
    core.setEngineProbe({ ok: true, detail: String(path ?? "") });
  } catch (err) {
    core.setEngineProbe({ ok: false, detail: errorText(err) });
    // A program still being built is waited for by the start.
    if ((await call("engine_build").catch(() => null)) === null) return;
  }
  core.setSettingUp(true);
  try {
    await call("download_model", { modelId: row.id });
    await core.refreshModels();
    await startEngine(core, row.file);
  } catch (err) {
    if (!isCancelled(err)) showError(err, "Setup did not finish");
  } finally {
    core.setSettingUp(false);
  }
}

export function ensureModelFor(core: EngineCore, req: EnsureRequest): Promise<EnsuredModel | null> {
  const { now } = core;
  const world: EnsureWorld = {
    status: () => now.current.status,
    lastRunning: () => core.lastRunning.current,
    models: () => now.current.models,
    installed: () => now.current.installed,
    autoOn: () => autoOn(core),
    autoSwitch: () => now.current.link.settings?.auto_switch,
    auto: () => now.current.auto,
    returnModel: () => core.returnModel.current,
    setReturnModel: (f) => (core.returnModel.current = f),
    strongerFile: () => core.strongerFile.current,
    setStrongerFile: (f) => (core.strongerFile.current = f),
    start: (file) => startModel(core, file),
    notify: (text) => notify(text, { ttlMs: null }),
    errorNotice: (text) => notify(text, { kind: "error", ttlMs: null }),
    setVisionGate: core.setVisionGate,
    titleFor: (file) => titleNow(core, file),
  };
  return ensureWith(world, req);
}

/** Starts again the model that ran before an update, or says why the AI is off. */
export async function resumeAfterUpdate(core: EngineCore, file: string): Promise<void> {
  const [cat, inst, listed] = await Promise.all([
    call("catalog_entries").catch(() => [] as CatalogRow[]),
    call("installed_models").catch(() => [] as InstalledModel[]),
    call("list_models").catch(() => [] as string[]),
  ]);
  const record = (inst ?? []).find((m) => m.file === file);
  const name = fileTitle(file, record, cat ?? []);
  // Gone when it is no longer among the model files on disk.
  if (!(listed ?? []).includes(file)) {
    notify(`The AI is off after the update. ${name} is no longer on this computer.`, {
      ttlMs: null,
      action: { label: "Choose a Model", run: () => navigateTo({ page: "workshop", workshop: "models" }) },
    });
  } else {
    const st = await startEngine(core, file);
    if (st?.state !== "running") {
      notify(`The AI is off after the update. ${name} did not start again.`, {
        ttlMs: null,
        action: { label: `Turn On ${name}`, run: () => startEngine(core, file) },
      });
    }
  }
}

/** The engine's key notice. */
export function keyNotice(): void {
  call("engine_key_notice")
    .then((text) => {
      if (typeof text === "string" && text !== "") notify(text, { ttlMs: null });
    })
    .catch(() => undefined);
}

/** The low-memory notice, once per computer. */
export function lowMemoryNotice(hardware: HardwareInfo): void {
  const ram = hardware.total_ram_bytes;
  if (!(ram > 0 && ram < LOW_MEMORY_BYTES) || readStore(LOW_MEMORY_KEY) !== null) return;
  writeStore(LOW_MEMORY_KEY, "1");
  const gb = Math.round(ram / 1024 ** 3);
  notify(
    `This computer has ${gb} GB of memory. The beta asks for 16 GB or more, and we have not tested it on less. In a long chat, Tovrin answers from your latest messages.`,
    { ttlMs: null },
  );
}
