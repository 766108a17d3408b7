// Preview branches for the AI engine and model commands.

import type { CatalogRow, ModelChoice } from "../lib/types";
import { addPreviewBranches, emit, fail, sleep, switchOn } from "./backend";
import { CATALOG, DEMO_PORT, MODEL_4B, catalogFit, demo, fitColour, installedRecord } from "./state";

function catalogRows(): CatalogRow[] {
  const ram = demo.hardware.total_ram_bytes;
  const files = new Set(demo.installed.map((m) => m.file));
  return CATALOG.map((entry) => ({
    ...entry,
    fit: catalogFit(entry, ram),
    downloaded: demo.downloaded.has(entry.id) || files.has(entry.file),
  }));
}

function fitSentence(need: number, ram: number): string {
  switch (fitColour(need, ram)) {
    case "green":
      return "Fits this computer's memory easily.";
    case "yellow":
      return "Fits this computer's memory, with little room for other apps.";
    default:
      return "Too big for this computer's memory.";
  }
}

function autoStatus(): ModelChoice {
  const ram = demo.hardware.total_ram_bytes;
  return {
    auto_line: "Tovrin picks the model for chat, your staff and pictures, and you can still choose one yourself.",
    chat_model: demo.installed.some((m) => m.file === MODEL_4B) ? MODEL_4B : (demo.installed[0]?.file ?? null),
    models: demo.installed.map((m) => ({
      file: m.file,
      line: `${fitSentence(m.size_bytes + 1_500_000_000, ram)} Its speed on this computer has not been measured yet.`,
      need_bytes: m.size_bytes + 2_600_000_000,
      fits_now: true,
    })),
    stronger: null,
    room_bytes: 9 * 1_000_000_000,
  };
}

async function downloadModel(modelId: string): Promise<string> {
  const entry = CATALOG.find((m) => m.id === modelId);
  if (!entry) fail(`unknown model id: ${modelId}`);
  if (demo.downloads.has(modelId)) fail("download already in progress");
  const flag = { cancel: false };
  demo.downloads.set(modelId, flag);
  const slow = switchOn("mockSlowDownload");
  const steps = slow ? 60 : 4;
  const stepMs = slow ? 1000 : 100;
  const total = entry.size_bytes;
  try {
    for (let step = 1; step <= steps; step++) {
      await sleep(stepMs);
      if (flag.cancel) throw "cancelled";
      emit("download-progress", { id: modelId, downloaded: Math.round((total * step) / steps), total, done: false });
    }
    demo.downloaded.add(modelId);
    if (!demo.installed.some((m) => m.file === entry.file)) {
      demo.installed.push(installedRecord(entry.file));
      demo.installed.sort((a, b) => (a.file < b.file ? -1 : a.file > b.file ? 1 : 0));
    }
    emit("download-progress", { id: modelId, downloaded: total, total, done: true });
    return entry.file;
  } finally {
    demo.downloads.delete(modelId);
  }
}

addPreviewBranches({
  engine_status: () => structuredClone(demo.status),
  engine_start: async (args) => {
    await sleep(600);
    demo.status = { state: "running", model: String(args.modelFile ?? ""), port: DEMO_PORT };
    return structuredClone(demo.status);
  },
  engine_stop: () => {
    demo.status = { state: "stopped" };
    return structuredClone(demo.status);
  },
  engine_available: () => "/Applications/Tovrin.app/Contents/MacOS/llama-server",
  engine_build: () => null,
  auto_context_length: () => 16384,
  context_window: () => null,
  engine_key_notice: () => null,
  engine_queue: () => ({ runs: structuredClone(demo.queue), slots: 1 }),
  engine_busy: () => demo.inFlight > 0,
  cancel_chat: () => {
    demo.cancelFlag = true;
    return null;
  },
  list_models: () => demo.installed.map((m) => m.file),
  installed_models: () => structuredClone(demo.installed),
  catalog_entries: () => catalogRows(),
  hardware_info: () => structuredClone(demo.hardware),
  hf_search: () => [],
  hf_list_gguf: () => [],
  download_file: () => null,
  auto_status: () => autoStatus(),
  download_model: (args) => downloadModel(String(args.modelId ?? "")),
  cancel_download: (args) => {
    const flag = demo.downloads.get(String(args.modelId ?? ""));
    if (!flag) return false;
    flag.cancel = true;
    return true;
  },
});

