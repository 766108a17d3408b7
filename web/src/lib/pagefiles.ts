// The page's own files in the household folder ("Household/members.json"
// and the like): read whole as JSON, written whole with two-space
// indentation. A file the page could not read whole is held: nothing is
// saved over it, so what the page did not see is never lost.

import { call, errorText } from "./bridge";

/**
 * What a read found: the file's JSON (null when it is missing or does not
 * parse), or, when the file is there but could not be read whole, the
 * sentence that refuses a save over it.
 */
export type PageFileRead = { held: false; value: unknown } | { held: true; refusal: string };

/** The sentence that refuses a save over a file the page could not read whole. */
export function heldRefusal(rel: string, why: string): string {
  return `Tovrin could not read all of ~/Tovrin/${rel}, so it did not save over it and nothing in it is lost. ${why}`;
}

export const TOO_LONG = "The file is over 10 megabytes, more than Tovrin reads whole.";

/**
 * A file a new household does not have yet is an expected state, not a
 * failure: its folder's listing (empty for a missing folder) says whether it
 * is there, and only a listed file is read. A read cut short is never
 * parsed: the beginning of a file is not the file.
 */
export async function readPageFile(rel: string): Promise<PageFileRead> {
  const folder = rel.includes("/") ? rel.slice(0, rel.lastIndexOf("/")) : "";
  let text: string;
  try {
    const rows = await call("tovrin_list", { rel: folder, depth: 0 });
    if (!rows.some((row) => row.path === rel && !row.is_dir)) return { held: false, value: null };
    const [read, cut] = await call("tovrin_read_text", { rel, whole: true });
    if (cut) return { held: true, refusal: heldRefusal(rel, TOO_LONG) };
    text = read;
  } catch (err) {
    return { held: true, refusal: heldRefusal(rel, errorText(err)) };
  }
  try {
    return { held: false, value: JSON.parse(text) as unknown };
  } catch {
    return { held: false, value: null };
  }
}

export async function writePageFile(rel: string, value: unknown): Promise<void> {
  await call("tovrin_write_text", { rel, text: JSON.stringify(value, null, 2) });
}
