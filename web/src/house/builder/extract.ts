// Reading JSON out of a model's reply: prose around it, a fenced block,
// trailing commas. Braces and brackets inside strings never count.

/** The index just past the balanced object or array opening at `start`, or -1. */
export function balanced_end(text: string, start: number): number {
  let depth = 0;
  let inString = false;
  for (let i = start; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (inString) {
      if (c === 92 /* \ */) i++;
      else if (c === 34 /* " */) inString = false;
      continue;
    }
    if (c === 34) inString = true;
    else if (c === 123 /* { */ || c === 91 /* [ */) depth++;
    else if (c === 125 /* } */ || c === 93 /* ] */) {
      depth--;
      if (depth === 0) return i + 1;
      if (depth < 0) return -1;
    }
  }
  return -1;
}

/** The text with every comma that stands before a closing brace or bracket removed (outside strings). */
export function drop_trailing_commas(text: string): string {
  let out = "";
  let from = 0;
  let inString = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (inString) {
      if (c === "\\") i++;
      else if (c === '"') inString = false;
      continue;
    }
    if (c === '"') inString = true;
    else if (c === ",") {
      let j = i + 1;
      while (j < text.length && /\s/.test(text[j])) j++;
      if (text[j] === "}" || text[j] === "]") {
        out += text.slice(from, i);
        from = i + 1;
      }
    }
  }
  return from === 0 ? text : out + text.slice(from);
}

/** The piece parsed as JSON, or with its trailing commas removed; undefined when neither reads. */
export function parse_lenient(piece: string): unknown {
  try {
    return JSON.parse(piece);
  } catch {
    /* try again without trailing commas */
  }
  try {
    return JSON.parse(drop_trailing_commas(piece));
  } catch {
    return undefined;
  }
}

/** The first balanced object in the reply that parses to a value; null when none does. */
export function first_json_object(reply: string): unknown {
  for (let i = reply.indexOf("{"); i >= 0; i = reply.indexOf("{", i + 1)) {
    const end = balanced_end(reply, i);
    if (end < 0) continue;
    const value = parse_lenient(reply.slice(i, end));
    if (value !== undefined && value !== null) return value;
  }
  return null;
}

export interface JsonPieces {
  /** Every object or array that parsed, in reply order, none inside another. */
  values: unknown[];
  /** A piece that did not parse named a change. */
  unread: boolean;
}

const NAMES_A_CHANGE = /"(?:change|op|type)"\s*:/;

/** Every balanced object or array in the reply; a piece that does not parse is searched inside. */
export function json_pieces(reply: string): JsonPieces {
  const values: unknown[] = [];
  let unread = false;
  let i = 0;
  while (i < reply.length) {
    const c = reply[i];
    if (c !== "{" && c !== "[") {
      i++;
      continue;
    }
    const end = balanced_end(reply, i);
    if (end < 0) {
      i++;
      continue;
    }
    const piece = reply.slice(i, end);
    const value = parse_lenient(piece);
    if (value !== undefined) {
      values.push(value);
      i = end;
      continue;
    }
    // A broken piece may still hold whole changes inside it; one that names a
    // change may have lost one, so the reply counts as partly unread.
    const inner = json_pieces(piece.slice(1, -1));
    values.push(...inner.values);
    if (NAMES_A_CHANGE.test(piece)) unread = true;
    i = end;
  }
  return { values, unread };
}
