// The release notes and the technical changelog, and one release's section.

import changelog from "./changelog.md?raw";
import releaseNotes from "./release-notes.md?raw";

export const RELEASE_NOTES: string = releaseNotes;
export const CHANGELOG: string = changelog;

/** The body of the "## {version}" section, or null when there is none or it is empty. */
export function releaseSection(notes: string, version: string): string | null {
  const lines = notes.split(/\r?\n/);
  const heading = `## ${version}`;
  const start = lines.findIndex((l) => l === heading || l.startsWith(`${heading} `));
  if (start < 0) return null;
  let end = start + 1;
  while (end < lines.length && !lines[end]!.startsWith("## ")) end++;
  const body = lines.slice(start + 1, end).join("\n").trim();
  return body === "" ? null : body;
}
