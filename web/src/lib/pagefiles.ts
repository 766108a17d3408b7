// The page's own files in the household folder ("Household/members.json"
// and the like): read as JSON, written whole with two-space indentation.

import { call } from "./bridge";

/**
 * The file's JSON, or null when it is missing or does not parse. A file a new
 * household does not have yet is an expected state, not a failure: its
 * folder's listing (empty for a missing folder) says whether it is there, and
 * only a listed file is read.
 */
export async function readPageFile(rel: string): Promise<unknown> {
  try {
    const folder = rel.includes("/") ? rel.slice(0, rel.lastIndexOf("/")) : "";
    const rows = await call("tovrin_list", { rel: folder, depth: 0 });
    if (!rows.some((row) => row.path === rel && !row.is_dir)) return null;
    const answer = await call("tovrin_read_text", { rel });
    if (!Array.isArray(answer) || typeof answer[0] !== "string") return null;
    return JSON.parse(answer[0]) as unknown;
  } catch {
    return null;
  }
}

export async function writePageFile(rel: string, value: unknown): Promise<void> {
  await call("tovrin_write_text", { rel, text: JSON.stringify(value, null, 2) });
}
