// The page's own files in the household folder ("Household/members.json"
// and the like): read as JSON, written whole with two-space indentation.

import { call } from "./bridge";

/** The file's JSON, or null when it is missing or does not parse. */
export async function readPageFile(rel: string): Promise<unknown> {
  try {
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
