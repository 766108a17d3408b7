// The Console's rules: the messages a run sends, the request as shown, the
// line under a reply, the transcript file and its name, and the texts that
// follow the engine and tool settings.

import { tookLine } from "../chat/logic";
import type { ChatMessage, EngineStatus } from "../lib/types";

/** A "tool-result" payload as the entry keeps it. */
export interface ConsoleTool {
  server?: unknown;
  tool?: unknown;
  ok?: unknown;
  result?: unknown;
  [key: string]: unknown;
}

export interface ConsoleStats {
  tokens: number;
  ms: number;
  cancelled: boolean;
  /** The model file that was running when the prompt started, if any. */
  model: string | null;
}

/** One prompt and what came back; lives only while the screen is open. */
export interface ConsoleEntry {
  id: number;
  prompt: string;
  reply: string;
  reasoning: string;
  tools: ConsoleTool[];
  crisis: boolean;
  error?: string;
  stats?: ConsoleStats;
  /** Link mode inputs of the returned reply. */
  readUntrusted?: boolean;
  readCalendar?: boolean;
}

/**
 * The messages of a run: the instructions as a system message when set; the
 * earlier entries that did not fail as user and assistant turns when asked
 * for; the new prompt last.
 */
export function consoleMessages(instructions: string, includeEarlier: boolean, entries: ConsoleEntry[], prompt: string): ChatMessage[] {
  const out: ChatMessage[] = [];
  const system = instructions.trim();
  if (system !== "") out.push({ role: "system", content: system });
  if (includeEarlier) {
    for (const e of entries) {
      if (e.error !== undefined) continue;
      out.push({ role: "user", content: e.prompt });
      out.push({ role: "assistant", content: e.reply });
    }
  }
  out.push({ role: "user", content: prompt });
  return out;
}

export const PROMPT_STAND_IN = "<your prompt>";

/** The request as shown: {messages, tools} when a tool list is known, else the messages alone. */
export function requestText(messages: ChatMessage[], tools: unknown[] | null): string {
  return JSON.stringify(tools ? { messages, tools } : messages, null, 2);
}

/** "Took 2 seconds · Tiny Chat · stopped". */
export function statsLine(stats: ConsoleStats, modelTitle: (file: string) => string): string {
  return tookLine(stats.ms, stats.model ? modelTitle(stats.model) : null, stats.cancelled);
}

const toolWord = (t: ConsoleTool) => (t.ok === true ? "used" : "failed");
const text = (v: unknown) => (typeof v === "string" ? v : v === undefined || v === null ? "" : String(v));

/** "Used files/read_file" or "Failed files/read_file". */
export function toolTitle(t: ConsoleTool): string {
  return `${t.ok === true ? "Used" : "Failed"} ${text(t.server)}/${text(t.tool)}`;
}

/** The transcript as Markdown: the model, the instructions, then every turn. */
export function transcriptText(modelName: string | null, instructions: string, entries: ConsoleEntry[]): string {
  const lines = ["# Console transcript", "", `Model: ${modelName ?? "none"}`, ""];
  const system = instructions.trim();
  if (system !== "") lines.push("## System", "", "```", system, "```", "");
  entries.forEach((e, i) => {
    lines.push(`## Turn ${i + 1}`, "", "**Prompt**", "", e.prompt, "", "**Reply**", "", e.error ?? e.reply, "");
    if (e.tools.length > 0) {
      lines.push("**Tools**", "");
      for (const t of e.tools) {
        lines.push(`- ${toolWord(t)} ${text(t.server)}/${text(t.tool)}: ${Array.from(text(t.result)).slice(0, 500).join("")}`);
      }
      lines.push("");
    }
  });
  return lines.join("\n");
}

/** "Console/2026-12-14-09-05.md" for that minute in UTC. */
export function transcriptName(now: Date): string {
  return `Console/${now.toISOString().slice(0, 16).replace(/[:T]/g, "-")}.md`;
}

/** The running model's file: while the engine runs here or on another computer. */
export function runningModel(status: EngineStatus): string | null {
  return status.state === "running" || status.state === "running_remote" ? status.model : null;
}

export type AiState = "ready" | "starting" | "off" | "none";

export function aiState(status: EngineStatus, modelsInstalled: boolean): AiState {
  if (status.state === "running" || status.state === "running_remote") return "ready";
  if (status.state === "starting") return "starting";
  return modelsInstalled ? "off" : "none";
}

export const PLACEHOLDERS: Record<AiState, string> = {
  ready: "Write a prompt…",
  starting: "Loading the model…",
  off: "The AI is off. Press Turn On, then write a prompt.",
  none: "No model is on this computer yet. Press Get a Model to choose one.",
};

export function toolState(settings: { mcp_enabled: boolean; mcp_auto_approve: boolean } | null): string {
  if (!settings?.mcp_enabled) return "Tools off";
  return settings.mcp_auto_approve ? "Tools on, low-risk ones run without asking" : "Tools on";
}
