// The Network screen's figures: request sizes and the folding of long lists.

export interface NetEvent {
  timestamp_ms: number;
  url: string;
  purpose: string;
  bytes: number;
}

export interface NetSocket {
  process: string;
  connection: string;
}

export interface NetActivity {
  events: NetEvent[];
  sockets: NetSocket[];
  engine_pid: number | null;
  engine_port: number | null;
  lan_enabled: boolean;
  local_ip: string | null;
}

declare module "../lib/commands" {
  interface Commands {
    net_activity: { args: NoArgs; result: NetActivity };
  }
}

/** "999 B", "12 KB", "3.4 MB", "2.5 GB", "12 GB". */
export function sizeText(bytes: number): string {
  if (bytes < 1000) return `${bytes} B`;
  if (bytes < 1_000_000) return `${Math.round(bytes / 1000)} KB`;
  if (bytes < 1_000_000_000) return `${(bytes / 1_000_000).toFixed(1)} MB`;
  const gb = bytes / 1_000_000_000;
  return `${bytes < 10_000_000_000 ? gb.toFixed(1) : Math.round(gb)} GB`;
}

export const FOLD_FROM = 8;
export const FOLDED_SHOWN = 5;

/** The items a list shows: all of them, or the first five of a folded list of eight or more. */
export function shownItems<T>(items: T[], expanded: boolean): { shown: T[]; foldable: boolean } {
  const foldable = items.length >= FOLD_FROM;
  return { shown: foldable && !expanded ? items.slice(0, FOLDED_SHOWN) : items, foldable };
}

export const newestFirst = (events: NetEvent[]): NetEvent[] => [...events].sort((a, b) => b.timestamp_ms - a.timestamp_ms);

export const COPIED_MS = 1_500;
