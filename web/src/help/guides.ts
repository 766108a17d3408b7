// The seven help guides. Their one text is the repository's guides/ folder,
// shared word for word with the chat's help answers; the build reads the
// files in the order of their numbers.

export interface Guide {
  title: string;
  /** Markdown; the first line is a level-one heading with the title. */
  body: string;
}

const files = import.meta.glob("../../../guides/[0-9]*-*.md", {
  query: "?raw",
  import: "default",
  eager: true,
}) as Record<string, string>;

function numberOf(path: string): number {
  const m = /\/(\d+)-[^/]*\.md$/.exec(path);
  return m ? Number(m[1]) : Number.MAX_SAFE_INTEGER;
}

export function guideFromText(body: string): Guide {
  const first = body.split("\n", 1)[0] ?? "";
  return { title: first.replace(/^#\s+/, "").trim(), body };
}

export const GUIDES: Guide[] = Object.entries(files)
  .sort(([a], [b]) => numberOf(a) - numberOf(b))
  .map(([, body]) => guideFromText(body));
