// The approval card's rules: a "tool-request" read into a request, the
// buttons of its choices, its one explanation, and the folding of a long
// argument block.

export interface ToolRequest {
  id: string;
  server: string;
  tool: string;
  arguments: unknown;
  action: string | null;
  choices: string[];
  run: string | null;
  staff: string | null;
  reads: boolean;
}

export const FOLD_LINES = 12;

const LABELS: Record<string, string> = {
  once: "Allow Once",
  chat: "Allow for This Chat",
  always: "Always Allow",
  deny: "Deny",
};

const text = (v: unknown): string | null => (typeof v === "string" ? v : null);

/** The request a "tool-request" payload carries; null without an id. */
export function readToolRequest(p: unknown): ToolRequest | null {
  if (!p || typeof p !== "object") return null;
  const o = p as Record<string, unknown>;
  const id = text(o.id);
  if (id === null || id === "") return null;
  return {
    id,
    server: text(o.server) ?? "",
    tool: text(o.tool) ?? "",
    arguments: o.arguments ?? null,
    action: text(o.action),
    choices: Array.isArray(o.choices) ? o.choices.filter((c): c is string => typeof c === "string") : [],
    run: text(o.run),
    staff: text(o.staff),
    reads: o.reads === true,
  };
}

/** Adds a request at the end, replacing one with the same id in place. */
export function addRequest(list: ToolRequest[], request: ToolRequest): ToolRequest[] {
  const at = list.findIndex((r) => r.id === request.id);
  if (at < 0) return [...list, request];
  return list.map((r, i) => (i === at ? request : r));
}

export function removeRequest(list: ToolRequest[], id: string): ToolRequest[] {
  return list.some((r) => r.id === id) ? list.filter((r) => r.id !== id) : list;
}

/** The buttons, in the order of the choices, known words only; "once" and "deny" when none is left. */
export function cardButtons(choices: string[]): { choice: string; label: string }[] {
  const known = choices.filter((c) => c in LABELS);
  return (known.length > 0 ? known : ["once", "deny"]).map((choice) => ({ choice, label: LABELS[choice] }));
}

export function cardExplanation(choices: string[], reads: boolean): string {
  if (choices.includes("always")) return "This tool changes your own files, and Tovrin keeps a copy for 30 days so you can put them back.";
  if (reads) return "This tool only reads, but the file may be private or Tovrin cannot tell where it is, so it asks every time.";
  return "This tool may reach outside this computer or make a change Tovrin cannot put back, so it asks every time.";
}

/** The arguments as JSON indented by two spaces. */
export function argumentText(args: unknown): string {
  return JSON.stringify(args ?? null, null, 2) ?? "null";
}

/** The line count when the block folds: only with "always" offered and more than 12 lines. */
export function foldedLines(choices: string[], block: string): number | null {
  const lines = block.split("\n").length;
  return choices.includes("always") && lines > FOLD_LINES ? lines : null;
}
