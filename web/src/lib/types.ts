// Records shared between the page and the backend. Field names follow the
// backend's JSON exactly (snake_case for results, camelCase for arguments).

export interface RemoteConfig {
  base_url: string;
  api_key: string;
  model: string;
}

export interface Settings {
  server_enabled: boolean;
  server_port: number;
  lan_enabled: boolean;
  api_key: string;
  context_length: number;
  temperature: number;
  top_p: number;
  top_k: number;
  min_p: number;
  repeat_penalty: number;
  max_tokens: number;
  system_prompt: string;
  theme: string;
  mcp_enabled: boolean;
  mcp_auto_approve: boolean;
  ask_after_reading: boolean;
  auto_switch: boolean;
  parallel_slots: number;
  idle_unload_minutes: number;
  last_remote: RemoteConfig | null;
  engine_key_notice_done: boolean;
  check_updates: boolean;
  dream_every: string;
  model_mode: string;
}

export type EngineStatus =
  /** `message`: why, when the engine closed on its own. */
  | { state: "stopped"; message?: string }
  | { state: "starting"; model: string }
  | { state: "running"; model: string; port: number }
  | { state: "running_remote"; model: string; base_url: string }
  | { state: "failed"; message: string };

export interface AppInfo {
  version: string;
  webview: string;
  os: string;
  arch: string;
  user_name: string;
  tovrin_dir: string;
  data_dir: string;
  /** What Tovrin cannot save on this computer, in the household's words; null when it can save. */
  cannot_save?: string | null;
}

export interface HardwareInfo {
  chip: string;
  total_ram_bytes: number;
  apple_silicon: boolean;
}

export type FitColour = "green" | "yellow" | "red";

export interface CatalogModel {
  id: string;
  name: string;
  file: string;
  url: string;
  size_bytes: number;
  tier: "8gb" | "16gb" | "32gb" | "bigrig";
  license: string;
  description: string;
  recommended_default: boolean;
  vision: boolean;
  can_file: boolean;
  can_read_house: boolean;
  thinks: boolean;
  can_home: boolean;
  mmproj_file: string | null;
  mmproj_url: string | null;
  mmproj_size: number;
}

export interface CatalogRow extends CatalogModel {
  fit: FitColour;
  downloaded: boolean;
}

export interface InstalledModel {
  file: string;
  size_bytes: number;
  vision: boolean;
  can_file: boolean;
  catalog_id: string | null;
  name: string | null;
  description: string | null;
  unchecked: boolean;
  different_file: boolean;
}

export interface ModelFitLine {
  file: string;
  line: string;
  need_bytes: number;
  fits_now: boolean;
}

export interface StrongerModel {
  file: string;
  need_bytes: number;
  fits_now: boolean;
  line: string;
}

export interface ModelChoice {
  auto_line: string;
  chat_model: string | null;
  models: ModelFitLine[];
  stronger: StrongerModel | null;
  room_bytes: number;
}

export interface QueueRun {
  run: string;
  staff: string | null;
  routine: string | null;
}

export interface EngineQueue {
  runs: QueueRun[];
  slots: number;
}

export interface DownloadProgress {
  id: string;
  downloaded: number;
  total: number;
  done: boolean;
}

/** The engine program's build on this computer: step `step` of `of` (both 0 before the first step). */
export interface EngineBuild {
  step: number;
  of: number;
}

export interface EngineProgress {
  elapsed_ms: number;
  expected_ms: number;
}

export interface HfModel {
  repo_id: string;
  downloads: number;
  likes: number;
}

export interface HfFile {
  file: string;
  size_bytes: number;
  url: string;
  sharded: boolean;
  sha256: string | null;
}

export interface ChatMessage {
  role: "system" | "user" | "assistant" | "tool";
  content: string | { type: string; text?: string; [key: string]: unknown }[];
  [key: string]: unknown;
}

export interface ChatStep {
  key: string;
  state: string;
  text: string;
  run?: string | null;
  staff?: string | null;
  detail?: unknown[];
}

export interface ChatReply {
  reply: string;
  reasoning: string;
  tokens: number;
  ms: number;
  first_token_ms: number | null;
  cancelled: boolean;
  prompt_tokens: number | null;
  completion_tokens: number | null;
  tools: unknown[];
  steps: ChatStep[];
  cut_files: unknown[];
  cut_chars: number | null;
  source: string | null;
  asked_staff: string | null;
  remember_id: string | null;
  read_calendar: boolean;
  read_untrusted: boolean;
}

export interface RunText {
  run: string | null;
  text: string;
}

export interface HouseholdMember {
  id: string;
  name: string;
  role: "adult" | "kid";
  agents: string[] | null;
  color?: string;
  initials?: string;
}

/** The setup profile; its fields belong to first-run setup. */
export type SetupProfile = Record<string, unknown>;

/** A routine in the routines file; its fields belong to the routines screens. */
export type Routine = { id: string; [key: string]: unknown };

/** A staff member as `list_agents` answers it; fields belong to the staff screens. */
export type StaffMember = { id: string; name: string; [key: string]: unknown };

export interface MenuItemsTitles {
  undo: string | null;
  redo: string | null;
}
