// The Tools page's rules: the records its commands answer, and every word
// and choice the page derives from them (the held note, the badges, when
// Turn On is possible, the server rows' texts and the Home Assistant model
// note). The components only show what these say.

import type { CatalogRow, DownloadProgress, EngineStatus, InstalledModel } from "../lib/types";

/** A program ("stdio" with its command and arguments) or a server at an address (its transport and url). */
export interface Endpoint {
  transport: string;
  command?: string;
  args?: string[];
  url?: string;
}

export interface ServerRow {
  name: string;
  endpoint: Endpoint;
  disabled: boolean;
}

export interface ToolRow {
  server: string;
  name: string;
  description: string;
  input_schema: unknown;
  read_only?: boolean;
}

export interface WaitingEntry {
  name: string;
  kind: string;
  runs: string;
  settings: string[];
  fingerprint: string;
}

export interface Allowed {
  server: string;
  tool: string;
  fingerprint: string;
  routine: string | null;
}

export interface PresetRequirement {
  name: string;
  found: string | null;
  hint: string;
}

export interface PresetRow {
  id: string;
  title: string;
  summary: string;
  reaches: string;
  caveat: string | null;
  held: string | null;
  docs: string | null;
  needs_url: boolean;
  needs_token: boolean;
  requirement: PresetRequirement | null;
  configured: boolean;
  disabled: boolean;
  url: string | null;
  has_token: boolean;
  proven_models: string[];
}

export interface PresetCheck {
  summary: string;
  tools: string[];
  version: string | null;
  exposed: string | null;
  hint: string | null;
}

/** The kind of a waiting entry reached by address, as the backend words it. */
export const ADDRESS_KIND = "a server at an address";

/** Titles joined as a sentence: "A", "A and B", "A, B and C". */
export function joinTitles(titles: string[]): string {
  if (titles.length <= 2) return titles.join(" and ");
  return `${titles.slice(0, -1).join(", ")} and ${titles[titles.length - 1]}`;
}

/** The one note for held rows without an entry in mcp.json; null when there are none. */
export function heldNote(rows: PresetRow[]): string | null {
  const titles = rows.filter((r) => r.held !== null && !r.configured).map((r) => r.title);
  if (titles.length === 0) return null;
  return `${joinTitles(titles)} ${titles.length === 1 ? "is" : "are"} not in this version of Tovrin.`;
}

/** The rows that get a card: every row but the held ones without an entry. */
export function cardRows(rows: PresetRow[]): PresetRow[] {
  return rows.filter((r) => !(r.held !== null && !r.configured));
}

export function presetBadge(row: PresetRow): string {
  if (row.held !== null) return "Not available";
  if (row.configured && !row.disabled) return "On";
  if (row.configured) return "Off";
  return "Not set up";
}

/** The card's server runs now: it has an entry that is not turned off. */
export function presetOn(row: PresetRow): boolean {
  return row.configured && !row.disabled;
}

/** Whether Turn On may be pressed with this address and token text. */
export function presetReady(row: PresetRow, address: string, token: string): boolean {
  if (row.held !== null) return false;
  if (row.requirement && !row.requirement.found) return false;
  if (row.needs_url) return address.trim() !== "" && (token.trim() !== "" || row.has_token);
  return true;
}

/** The arguments of preset_enable for this card. */
export function enableArgs(row: PresetRow, address: string, token: string): { id: string; url?: string; token?: string } {
  if (!row.needs_url) return { id: row.id };
  const t = token.trim();
  return t === "" ? { id: row.id, url: address.trim() } : { id: row.id, url: address.trim(), token: t };
}

/** The requirement line: an error when the program was not found. */
export function requirementLine(req: PresetRequirement | null): { text: string; error: boolean } | null {
  if (!req) return null;
  if (!req.found) return { text: `${req.name} was not found on this computer. ${req.hint}`, error: true };
  return { text: `${req.name}: ${req.found}`, error: false };
}

/** "Also given: A, B." for the entry's settings; null when it has none. */
export function alsoGiven(settings: string[]): string | null {
  return settings.length === 0 ? null : `Also given: ${settings.join(", ")}.`;
}

export function waitingLabel(entry: WaitingEntry): string {
  return entry.kind === ADDRESS_KIND ? "Connects to:" : "Runs:";
}

const TRANSPORT_WORDS: Record<string, string> = { http: "Streamable HTTP", sse: "event stream" };

export function endpointText(endpoint: Endpoint): string {
  if (endpoint.transport === "stdio") return [endpoint.command ?? "", ...(endpoint.args ?? [])].join(" ").trim();
  return `${TRANSPORT_WORDS[endpoint.transport] ?? "HTTP"} · ${endpoint.url ?? ""}`;
}

/** What follows the endpoint: off wins over waiting. */
export function serverSuffix(server: ServerRow, waiting: WaitingEntry[]): string {
  if (server.disabled) return " · off";
  if (waiting.some((w) => w.name === server.name)) return " · waiting for you";
  return "";
}

/** The server's tool names after a test; null before the first test. */
export function serverToolsText(server: string, tools: ToolRow[] | null): string | null {
  if (tools === null) return null;
  const names = tools.filter((t) => t.server === server).map((t) => t.name);
  return names.length === 0 ? "no tools found" : names.join(", ");
}

// ---- the Home Assistant model note ----

/** Memory below this many bytes cannot hold the bigger model (decimal, not GiB). */
export const MEMORY_FLOOR = 16e9;
export const RECOMMENDED_ID = "qwen3-8b";
export const RECOMMENDED_FALLBACK = "Qwen 3 Medium";

export interface ModelNoteInput {
  row: PresetRow;
  status: EngineStatus;
  memoryBytes: number | null | undefined;
  catalog: CatalogRow[];
  installed: InstalledModel[];
  progress: Record<string, DownloadProgress>;
  titleFor: (file: string) => string;
}

export type ModelAction =
  | { kind: "use"; label: string; file: string }
  | { kind: "downloading"; label: string }
  | { kind: "get"; label: string; id: string; disabled: boolean };

export interface ModelNote {
  gate: "memory" | "model" | null;
  line: string;
  /** The recommended model's name. */
  recommended: string;
  /** The running local model's title, for the model gate's sentence. */
  runningTitle: string | null;
  action: ModelAction;
  finePrint: string;
}

export const MEMORY_GATE_TEXT =
  "Home Assistant control needs a computer with at least 16 GB of memory, because the bigger model will not fit. Everything else in Tovrin still works.";

/** The note a ready-made card carries; null for a held row or one with no proven models. */
export function modelNote(input: ModelNoteInput): ModelNote | null {
  const { row, status } = input;
  if (row.proven_models.length === 0 || row.held !== null) return null;
  const running = status.state === "running" ? status.model : null;
  const memory = typeof input.memoryBytes === "number" ? input.memoryBytes : null;
  const gate = memory !== null && memory < MEMORY_FLOOR ? "memory" : running !== null && row.proven_models.includes(running) ? null : "model";

  const entry = input.catalog.find((c) => c.id === RECOMMENDED_ID) ?? null;
  const recommended = entry?.name ?? RECOMMENDED_FALLBACK;
  const runningTitle = running !== null ? input.titleFor(running) : null;

  let line = "Model: ";
  if (runningTitle !== null) line += runningTitle;
  else line += status.state === "running_remote" ? "a model on another computer" : "none running";
  if (running !== null && gate === null) line += entry && running === entry.file ? " (Tested)" : " (Not tested yet)";

  let action: ModelAction;
  const downloaded = entry !== null && (entry.downloaded || input.installed.some((m) => m.file === entry.file));
  const loading = entry !== null ? input.progress[entry.id] : undefined;
  if (entry && downloaded) action = { kind: "use", label: `Use ${recommended}`, file: entry.file };
  else if (entry && loading && !loading.done) action = { kind: "downloading", label: `Downloading ${recommended}…` };
  else action = { kind: "get", label: `Get ${recommended}`, id: RECOMMENDED_ID, disabled: entry === null };

  const filer = input.installed.find((m) => m.can_file && m.file !== entry?.file);
  const finePrint = filer
    ? `${recommended} is better at controlling your home, but it does not do Filing. Filing works again when you switch back to ${input.titleFor(filer.file)}. Both stay installed.`
    : `${recommended} is better at controlling your home, but it does not do Filing.`;

  return { gate, line, recommended, runningTitle, action, finePrint };
}
