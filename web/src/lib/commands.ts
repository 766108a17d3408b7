// The one table of backend commands the page may call, with each command's
// argument object and result. `call` takes its types from here, so a
// misspelt command or argument key does not compile.
//
// Screens that bring their own commands add them to this table with module
// augmentation, next to the screen:
//
//   declare module "../lib/commands" {
//     interface Commands { inbox_list: { args: NoArgs; result: InboxFile[] } }
//   }
//
// and their events to `Events` the same way.

import type {
  AppInfo,
  CatalogRow,
  ChatMessage,
  ChatReply,
  ChatStep,
  DownloadProgress,
  EngineBuild,
  EngineProgress,
  EngineQueue,
  EngineStatus,
  HardwareInfo,
  HfFile,
  HfModel,
  InstalledModel,
  ModelChoice,
  QueueRun,
  Routine,
  RunText,
  Settings,
  StaffMember,
} from "./types";

/** The argument object of a command that takes none. */
export type NoArgs = Record<string, never>;

/** One entry of a household folder listing. */
export interface FileRow {
  path: string;
  name: string;
  is_dir: boolean;
  size_bytes: number;
  modified_ms: number;
}

export interface Commands {
  // Application shell
  get_settings: { args: NoArgs; result: Settings };
  // `new`: a whole record; `changes`: only the fields to change.
  save_settings: { args: { new: Settings } | { changes: Partial<Settings> }; result: EngineStatus };
  generate_api_key: { args: NoArgs; result: string };
  quit_app: { args: NoArgs; result: null };
  activate_app: { args: { bundle: string }; result: null };
  app_info: { args: NoArgs; result: AppInfo };
  open_external: { args: { url: string }; result: null };

  // AI engine and models
  engine_status: { args: NoArgs; result: EngineStatus };
  engine_available: { args: NoArgs; result: string };
  engine_build: { args: NoArgs; result: EngineBuild | null };
  engine_start: { args: { modelFile: string }; result: EngineStatus };
  engine_stop: { args: NoArgs; result: EngineStatus };
  engine_connect_remote: {
    args: { baseUrl: string; apiKey?: string | null; model: string };
    result: EngineStatus;
  };
  remote_models: { args: { baseUrl: string; apiKey?: string | null }; result: string[] };
  engine_key_notice: { args: NoArgs; result: string | null };
  cancel_chat: { args: NoArgs; result: null };
  context_window: { args: NoArgs; result: number | null };
  engine_queue: { args: NoArgs; result: EngineQueue };
  engine_busy: { args: NoArgs; result: boolean };
  catalog_entries: { args: NoArgs; result: CatalogRow[] };
  installed_models: { args: NoArgs; result: InstalledModel[] };
  list_models: { args: NoArgs; result: string[] };
  hardware_info: { args: NoArgs; result: HardwareInfo };
  delete_model: { args: { file: string }; result: null };
  import_model: { args: { path: string }; result: string };
  reveal_models_dir: { args: NoArgs; result: null };
  reveal_path: { args: { path: string }; result: null };
  auto_context_length: { args: { modelFile: string | null }; result: number };
  auto_status: { args: NoArgs; result: ModelChoice };
  hf_search: { args: { query: string }; result: HfModel[] };
  hf_list_gguf: { args: { repoId: string }; result: HfFile[] };
  download_model: { args: { modelId: string }; result: string };
  download_file: {
    args: { url: string; file: string; sizeBytes: number; sha256?: string | null };
    result: string;
  };
  cancel_download: { args: { modelId: string }; result: boolean };

  // Used by the page root from the neighbouring subsystems
  set_edit_menu: { args: { undo: string | null; redo: string | null }; result: null };
  set_sidebar_shown: { args: { shown: boolean }; result: null };
  tovrin_list: { args: { rel: string; depth: number }; result: FileRow[] };
  tovrin_read_text: { args: { rel: string; whole?: boolean }; result: [string, boolean] };
  tovrin_write_text: { args: { rel: string; text: string; base?: string | null }; result: string };
  list_agents: { args: NoArgs; result: StaffMember[] };
  routine_run_now: { args: { id: string }; result: string };
  inbox_add: { args: { path: string }; result: string };
  update_resume_model: { args: NoArgs; result: string | null };
  beta_state: { args: NoArgs; result: Record<string, unknown> | null };
  beta_note_feature: { args: { name: string }; result: null };
  list_conversations: {
    args: NoArgs;
    result: { id: string; title: string; agent_id: string | null; updated_ms: number }[];
  };
  chat: {
    args: { messages: ChatMessage[]; staff?: string[] | null; conversation?: string | null; run?: string | null };
    result: ChatReply;
  };
  agent_chat: {
    args: { agentId: string; messages: ChatMessage[]; conversation?: string | null; run?: string | null };
    result: ChatReply;
  };
  chat_raw: { args: { messages: ChatMessage[] }; result: ChatReply };
}

export type CommandName = keyof Commands;
export type ArgsOf<K extends CommandName> = Commands[K]["args"];
export type ResultOf<K extends CommandName> = Commands[K]["result"];

/** Payload of each backend event the page listens to. */
export interface Events {
  "engine-status": EngineStatus;
  "engine-progress": EngineProgress;
  "engine-queue": EngineQueue;
  "download-progress": DownloadProgress;
  "routines-changed": Routine[];
  "chat-token": RunText;
  "chat-reasoning": RunText;
  "chat-step": ChatStep;
  "run-started": QueueRun;
  "run-ended": QueueRun & { outcome: string; ms: number };
  "context-fitted": number;
  "tool-request": Record<string, unknown>;
  "tool-start": Record<string, unknown>;
  "tool-result": Record<string, unknown>;
  menu: string;
  "tovrin://drag-enter": DragPayload;
  "tovrin://drag-over": DragPayload;
  "tovrin://drag-drop": DragPayload;
  "tovrin://drag-leave": Record<string, never> | null;
}

export interface DragPayload {
  paths: string[];
  position: { x: number; y: number };
}

export type EventName = keyof Events;
