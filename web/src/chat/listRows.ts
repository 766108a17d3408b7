// The chat list's rows as the page keeps them between list reads.

import type { ChatRow } from "./context";

/** The chat list with `row` put in (in place of the row of its id), newest first. */
export function withRow(rows: readonly ChatRow[], row: ChatRow): ChatRow[] {
  const rest = rows.filter((r) => r.id !== row.id);
  const at = rest.findIndex((r) => r.updated_ms < row.updated_ms);
  return at < 0 ? [...rest, row] : [...rest.slice(0, at), row, ...rest.slice(at)];
}
