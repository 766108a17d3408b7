// The preview's demo household, in memory only.

import type { CatalogModel, EngineStatus, HardwareInfo, InstalledModel, QueueRun, Settings } from "../lib/types";
import { switchOn } from "./backend";

export const PLACEHOLDER_KEY = "preview-engine-key-d51b80f6e274c3a09b6d8e52";
export const DEMO_PORT = 51234;
export const GIB = 1024 ** 3;

const MODEL_1B = "Llama-3.2-1B-Instruct-Q4_K_M.gguf";
const MODEL_4B = "Qwen3-4B-Instruct-2507-Q4_K_M.gguf";

const HF = "https://huggingface.co";

export const CATALOG: CatalogModel[] = [
  {
    id: "llama-3.2-1b", name: "Llama 3.2 1B Instruct", file: MODEL_1B,
    url: `${HF}/bartowski/Llama-3.2-1B-Instruct-GGUF/resolve/main/${MODEL_1B}`,
    size_bytes: 807694464, tier: "8gb", license: "Llama 3.2 Community License",
    description: "The smallest model Tovrin lists. Too small to file documents.",
    recommended_default: false, vision: false, can_file: false, can_read_house: false, thinks: false, can_home: false,
    mmproj_file: null, mmproj_url: null, mmproj_size: 0,
  },
  {
    id: "llama-3.2-3b", name: "Llama 3.2 3B Instruct", file: "Llama-3.2-3B-Instruct-Q4_K_M.gguf",
    url: `${HF}/bartowski/Llama-3.2-3B-Instruct-GGUF/resolve/main/Llama-3.2-3B-Instruct-Q4_K_M.gguf`,
    size_bytes: 2019377696, tier: "8gb", license: "Llama 3.2 Community License",
    description: "Light everyday chat.",
    recommended_default: false, vision: false, can_file: true, can_read_house: false, thinks: false, can_home: false,
    mmproj_file: null, mmproj_url: null, mmproj_size: 0,
  },
  {
    id: "qwen3-4b-instruct-2507", name: "Qwen3 4B Instruct 2507", file: MODEL_4B,
    url: `${HF}/unsloth/Qwen3-4B-Instruct-2507-GGUF/resolve/main/${MODEL_4B}`,
    size_bytes: 2497281120, tier: "8gb", license: "Apache 2.0",
    description: "The recommended starter: best small-model tool use, clean license.",
    recommended_default: true, vision: false, can_file: true, can_read_house: false, thinks: false, can_home: false,
    mmproj_file: null, mmproj_url: null, mmproj_size: 0,
  },
  {
    id: "gemma-3-4b-it", name: "Gemma 3 4B (vision)", file: "gemma-3-4b-it-Q4_K_M.gguf",
    url: `${HF}/unsloth/gemma-3-4b-it-GGUF/resolve/main/gemma-3-4b-it-Q4_K_M.gguf`,
    size_bytes: 2489757856, tier: "8gb", license: "Gemma Terms of Use",
    description: "Understands images: drop a photo, screenshot, or receipt into the chat.",
    recommended_default: false, vision: true, can_file: true, can_read_house: false, thinks: false, can_home: false,
    mmproj_file: "gemma-3-4b-it-mmproj-f16.gguf", mmproj_url: `${HF}/unsloth/gemma-3-4b-it-GGUF/resolve/main/mmproj-F16.gguf`,
    mmproj_size: 851251104,
  },
  {
    id: "qwen3-8b", name: "Qwen3 8B", file: "Qwen3-8B-Q4_K_M.gguf",
    url: `${HF}/unsloth/Qwen3-8B-GGUF/resolve/main/Qwen3-8B-Q4_K_M.gguf`,
    size_bytes: 5027784512, tier: "16gb", license: "Apache 2.0",
    description: "Stronger reasoning and writing for 16GB Macs.",
    recommended_default: false, vision: false, can_file: false, can_read_house: false, thinks: true, can_home: true,
    mmproj_file: null, mmproj_url: null, mmproj_size: 0,
  },
  {
    id: "qwen3-vl-8b", name: "Qwen3-VL 8B (vision)", file: "Qwen3VL-8B-Instruct-Q4_K_M.gguf",
    url: `${HF}/Qwen/Qwen3-VL-8B-Instruct-GGUF/resolve/main/Qwen3VL-8B-Instruct-Q4_K_M.gguf`,
    size_bytes: 5027784800, tier: "16gb", license: "Apache 2.0",
    description: "A larger vision model for 16GB Macs. Drop a photo or screenshot into the chat.",
    recommended_default: false, vision: true, can_file: true, can_read_house: false, thinks: false, can_home: true,
    mmproj_file: "mmproj-Qwen3VL-8B-Instruct-Q8_0.gguf",
    mmproj_url: `${HF}/Qwen/Qwen3-VL-8B-Instruct-GGUF/resolve/main/mmproj-Qwen3VL-8B-Instruct-Q8_0.gguf`,
    mmproj_size: 752289728,
  },
  {
    id: "qwen3-vl-30b-a3b", name: "Qwen3-VL 30B (vision)", file: "Qwen3VL-30B-A3B-Instruct-Q4_K_M.gguf",
    url: `${HF}/Qwen/Qwen3-VL-30B-A3B-Instruct-GGUF/resolve/main/Qwen3VL-30B-A3B-Instruct-Q4_K_M.gguf`,
    size_bytes: 18556687168, tier: "32gb", license: "Apache 2.0",
    description:
      "The strongest eyes here. Only about 3 of its 30 billion parameters run per word, so it answers at a small model's pace with a large one's judgement.",
    recommended_default: false, vision: true, can_file: true, can_read_house: false, thinks: false, can_home: true,
    mmproj_file: "mmproj-Qwen3VL-30B-A3B-Instruct-Q8_0.gguf",
    mmproj_url: `${HF}/Qwen/Qwen3-VL-30B-A3B-Instruct-GGUF/resolve/main/mmproj-Qwen3VL-30B-A3B-Instruct-Q8_0.gguf`,
    mmproj_size: 712148928,
  },
  {
    id: "hermes-4.3-36b", name: "Hermes 4.3 36B", file: "hermes-4_3_36b-Q4_K_M.gguf",
    url: `${HF}/NousResearch/Hermes-4.3-36B-GGUF/resolve/main/hermes-4_3_36b-Q4_K_M.gguf`,
    size_bytes: 21762145216, tier: "32gb", license: "Apache 2.0",
    description: "Near-70B quality for 32GB and up.",
    recommended_default: false, vision: false, can_file: true, can_read_house: false, thinks: false, can_home: true,
    mmproj_file: null, mmproj_url: null, mmproj_size: 0,
  },
  {
    id: "gpt-oss-120b", name: "gpt-oss 120B", file: "gpt-oss-120b-MXFP4.gguf",
    url: `${HF}/ggml-org/gpt-oss-120b-GGUF/resolve/main/gpt-oss-120b-MXFP4.gguf`,
    size_bytes: 63387346208, tier: "bigrig", license: "Apache 2.0",
    description: "Frontier-class open model for 96GB+ machines.",
    recommended_default: false, vision: false, can_file: true, can_read_house: false, thinks: false, can_home: false,
    mmproj_file: null, mmproj_url: null, mmproj_size: 0,
  },
  {
    id: "qwen2.5-vl-72b", name: "Qwen2.5-VL 72B (vision)", file: "Qwen2.5-VL-72B-Instruct-Q4_K_M.gguf",
    url: `${HF}/ggml-org/Qwen2.5-VL-72B-Instruct-GGUF/resolve/main/Qwen2.5-VL-72B-Instruct-Q4_K_M.gguf`,
    size_bytes: 47415713248, tier: "bigrig", license: "Apache 2.0",
    description:
      "Every one of its 72 billion parameters runs on every word, not a fraction of them. A household with the memory to spare gets a materially sharper read on a cluttered photo or a hand-drawn floor plan than the smaller vision models can manage.",
    recommended_default: false, vision: true, can_file: true, can_read_house: false, thinks: false, can_home: true,
    mmproj_file: "mmproj-Qwen2.5-VL-72B-Instruct-Q8_0.gguf",
    mmproj_url: `${HF}/ggml-org/Qwen2.5-VL-72B-Instruct-GGUF/resolve/main/mmproj-Qwen2.5-VL-72B-Instruct-Q8_0.gguf`,
    mmproj_size: 751586016,
  },
];

function installedRecord(file: string): InstalledModel {
  const entry = CATALOG.find((m) => m.file === file);
  return {
    file,
    size_bytes: entry?.size_bytes ?? 0,
    vision: entry?.vision ?? false,
    can_file: entry?.can_file ?? false,
    catalog_id: entry?.id ?? null,
    name: entry?.name ?? null,
    description: entry?.description ?? null,
    unchecked: false,
    different_file: false,
  };
}

const fresh = switchOn("mockFresh");
const tiny = switchOn("mockTinyTools");

export const demo = {
  settings: {
    server_enabled: false,
    server_port: 9159,
    lan_enabled: false,
    api_key: PLACEHOLDER_KEY,
    context_length: 0,
    temperature: 0.7,
    top_p: 0.9,
    top_k: 40,
    min_p: 0.05,
    repeat_penalty: 1.1,
    max_tokens: 0,
    system_prompt: "",
    theme: "tovrin",
    mcp_enabled: false,
    mcp_auto_approve: false,
    ask_after_reading: false,
    auto_switch: true,
    parallel_slots: 1,
    idle_unload_minutes: 30,
    last_remote: null,
    engine_key_notice_done: false,
    check_updates: true,
    dream_every: "weekly",
    model_mode: "auto",
  } as Settings,
  status: (fresh
    ? { state: "stopped" }
    : { state: "running", model: tiny ? MODEL_1B : MODEL_4B, port: DEMO_PORT }) as EngineStatus,
  hardware: {
    chip: "Apple M4",
    total_ram_bytes: switchOn("mockLowRam") ? 8 * GIB : 16 * GIB,
    apple_silicon: false,
  } as HardwareInfo,
  installed: (fresh ? [] : [MODEL_1B, MODEL_4B, "gemma-3-4b-it-Q4_K_M.gguf"]).map(installedRecord),
  /** Catalog ids marked downloaded. */
  downloaded: new Set<string>(fresh ? [] : ["llama-3.2-1b", "qwen3-4b-instruct-2507", "gemma-3-4b-it"]),
  downloads: new Map<string, { cancel: boolean }>(),
  keyCounter: 0,
  queue: [] as QueueRun[],
  cancelFlag: false,
  inFlight: 0,
  /** memory_status answers so far: the preview's figures shift with it. */
  memoryScans: 0,
  /** Home network scans made since the page opened; the demo memory figures shift with it. */
  lanScans: 0,
};

export { installedRecord, MODEL_1B, MODEL_4B };

export function fitColour(sizeBytes: number, ramBytes: number): "green" | "yellow" | "red" {
  if (ramBytes === 0) return "yellow";
  if (ramBytes * 0.55 >= sizeBytes) return "green";
  if (ramBytes * 0.75 >= sizeBytes) return "yellow";
  return "red";
}

/** A catalog entry's colour: the model, its projector and 1.5 GB of room. */
export function catalogFit(entry: CatalogModel, ramBytes: number): "green" | "yellow" | "red" {
  return fitColour(entry.size_bytes + entry.mmproj_size + 1_500_000_000, ramBytes);
}
