// The approval requests as the page keeps them: a "tool-request" read into
// a request, and the list of those waiting. The card's own rules are in
// card.ts, with the card.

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
