// What the Filing screen works out from what it holds: each row's state,
// the summary line, the confidence words and the model line.

import type { EngineStatus, InstalledModel } from "../lib/types";
import type { Filed, FilingSuggestion, InboxItem, SkipWord } from "./commands";

/** What the screen has learned about one file during this visit. */
export interface RowMemory {
  asking?: boolean;
  suggestion?: FilingSuggestion;
  filed?: Filed;
  error?: string;
}

export type RowState = "filed" | "failed" | "skipped" | "asking" | "proposed" | "held" | "unasked";

/** The row's state, the first that holds in this order. */
export function rowState(item: InboxItem, memory: RowMemory | undefined): RowState {
  if (memory?.filed) return "filed";
  if (memory?.error !== undefined) return "failed";
  if (item.skip !== null) return "skipped";
  if (memory?.asking) return "asking";
  if (memory?.suggestion) return memory.suggestion.folder !== null ? "proposed" : "held";
  return "unasked";
}

export const SKIP_REASONS: Record<SkipWord, string> = {
  downloading: "Still downloading",
  program: "An application, not a document",
  ours: "A note, not a document",
  folder: "A folder",
  system_junk: "Left here by macOS",
};

export const NOWHERE = "Nowhere obvious for this one, so it stays here.";

/** What a held row says. */
export function heldText(suggestion: FilingSuggestion): string {
  return suggestion.note ?? NOWHERE;
}

/** What a filed row says. */
export function filedText(filed: Filed): string {
  return filed.filed_as !== filed.name
    ? `Filed in ${filed.folder} as ${filed.filed_as}`
    : `Filed in ${filed.folder}`;
}

export function confidenceLabel(confidence: number): string {
  if (confidence >= 95) return "Sure";
  if (confidence >= 85) return "Fairly sure";
  return "Not sure";
}

/** The confidence as a screen reader says it. */
export function confidenceSpoken(confidence: number): string {
  return `${confidenceLabel(confidence)}, ${confidence} out of 100`;
}

/** "a", "a and b", "a, b and c". */
function joinParts(parts: string[]): string {
  if (parts.length <= 1) return parts.join("");
  return `${parts.slice(0, -1).join(", ")} and ${parts[parts.length - 1]}`;
}

/** The line above the rows; filed and failed rows are not counted. */
export function summaryLine(states: RowState[]): string {
  const count = (s: RowState) => states.filter((x) => x === s).length;
  const proposed = count("proposed");
  const parts: string[] = [];
  if (proposed > 0) parts.push(`${proposed} ${proposed === 1 ? "file has" : "files have"} somewhere to go`);
  const pairs: [RowState, string][] = [
    ["asking", "being read"],
    ["unasked", "not looked at yet"],
    ["held", "staying here"],
    ["skipped", "being left alone"],
  ];
  for (const [state, words] of pairs) {
    const n = count(state);
    if (n > 0) parts.push(`${n} ${words}`);
  }
  return parts.length === 0 ? "Nothing in the Inbox." : `${joinParts(parts)}.`;
}

export type ModelProblem = { kind: "off" } | { kind: "untested" | "small"; model: string } | null;

/** Why the engine's model cannot suggest folders; null when it can. */
export function modelProblem(status: EngineStatus, installed: InstalledModel[]): ModelProblem {
  const model = status.state === "running" || status.state === "running_remote" ? status.model : "";
  if (model === "") return { kind: "off" };
  // Another computer's model is never one of ours.
  const info = status.state === "running" ? installed.find((m) => m.file === model) : undefined;
  if (info?.can_file) return null;
  return { kind: info && info.size_bytes >= 4_000_000_000 ? "untested" : "small", model };
}

export const AI_OFF = "The AI is off. Turn it on at the bottom left.";
export const UNTESTED_TAIL =
  " did not pass the filing test, so Tovrin cannot suggest folders with it. Switch to Qwen 3 Small under Workshop > Models.";
export const SMALL_TAIL =
  " is too small to file safely, so Tovrin cannot suggest folders with it. Switch to Qwen 3 Small under Workshop > Models.";
