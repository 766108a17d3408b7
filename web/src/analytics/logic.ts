// What the household's saved chats add up to, counted in the page from the
// conversation files each time Analytics opens, and the rows it shows.

import { decimalGB } from "../lib/modelLabels";

export interface ChatListRow {
  id: string;
  agent_id: string | null;
  updated_ms: number;
}

export interface Counts {
  chats: number;
  messages: number;
  tokens: number;
  ms: number;
  /** Replies per model file, in the order first met. */
  models: Map<string, number>;
  /** Chats per staff member id, in the order first met. */
  staff: Map<string, number>;
  first: number | null;
  /** Chats per UTC date (year-month-day), in the order first met. */
  days: Map<string, number>;
}

const bump = (m: Map<string, number>, key: string) => m.set(key, (m.get(key) ?? 0) + 1);
const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);

/** The UTC calendar date of a time, as year-month-day. */
export function utcDay(ms: number): string {
  return new Date(ms).toISOString().slice(0, 10);
}

/**
 * Loads every chat of the list (newest first), one after the other, and adds
 * it up. A failing load rejects, so the caller shows its text instead.
 */
export async function countChats(rows: ChatListRow[], load: (id: string) => Promise<{ messages?: unknown }>): Promise<Counts> {
  const c: Counts = { chats: rows.length, messages: 0, tokens: 0, ms: 0, models: new Map(), staff: new Map(), first: null, days: new Map() };
  for (const row of rows) {
    const chat = await load(row.id);
    const messages = Array.isArray(chat?.messages) ? chat.messages : [];
    c.messages += messages.length;
    if (row.agent_id) bump(c.staff, row.agent_id);
    if (c.first === null || row.updated_ms < c.first) c.first = row.updated_ms;
    bump(c.days, utcDay(row.updated_ms));
    for (const m of messages) {
      const stats = m && typeof m === "object" ? (m as { stats?: unknown }).stats : undefined;
      if (!stats || typeof stats !== "object") continue;
      const s = stats as { tokens?: unknown; ms?: unknown; model?: unknown };
      c.tokens += num(s.tokens);
      c.ms += num(s.ms);
      if (typeof s.model === "string" && s.model !== "") bump(c.models, s.model);
    }
  }
  return c;
}

/** Most first; a tie keeps the order first met. */
function ranked(m: Map<string, number>): [string, number][] {
  return [...m.entries()].map((e, i) => [e, i] as const).sort((a, b) => b[0][1] - a[0][1] || a[1] - b[1]).map(([e]) => e);
}

export const NONE_YET = "None yet";
export const NO_MODEL_ROW = "Replies from before September 3, 2026 are not counted by model.";

export interface Names {
  modelTitle: (file: string) => string;
  staffName: (id: string) => string | undefined;
  /** A local date in the locale's default form. */
  localDate: (ms: number) => string;
  grouped: (n: number) => string;
}

export const defaultNames = (names: Pick<Names, "modelTitle" | "staffName">): Names => ({
  ...names,
  localDate: (ms) => new Date(ms).toLocaleDateString(),
  grouped: (n) => n.toLocaleString(),
});

/** The Conversations table: label and value. */
export function conversationRows(c: Counts, names: Names): [string, string][] {
  let busiest = NONE_YET;
  let most = 0;
  for (const [day, n] of c.days) {
    if (n > most) {
      most = n;
      busiest = `${day} (${n} chats)`;
    }
  }
  return [
    ["Chats saved", String(c.chats)],
    ["Messages", String(c.messages)],
    ["Tokens the AI wrote (small pieces of words)", names.grouped(c.tokens)],
    ["Time the AI spent answering", `${(c.ms / 60_000).toFixed(1)} min`],
    ["Average speed", c.ms === 0 ? NONE_YET : `${(c.tokens / (c.ms / 1000)).toFixed(1)} tokens per second`],
    ["Since", c.first === null ? NONE_YET : names.localDate(c.first)],
    ["Busiest day", busiest],
  ];
}

/** The Models and staff table: a row per model, then a row per staff member; a single line when no reply names a model. */
export function modelStaffRows(c: Counts, names: Names): [string, string | null][] {
  const out: [string, string | null][] = [];
  if (c.models.size === 0) out.push([NO_MODEL_ROW, null]);
  for (const [file, n] of ranked(c.models)) out.push([names.modelTitle(file), `${n} replies`]);
  for (const [id, n] of ranked(c.staff)) out.push([names.staffName(id) ?? id, `${n} chats`]);
  return out;
}

/** "2 · 6.4 GB". */
export function installedLine(models: { size_bytes: number }[]): string {
  const total = models.reduce((sum, m) => sum + num(m.size_bytes), 0);
  return `${models.length} · ${decimalGB(total)}`;
}
