// The preview's report texts are the backend's own: each field, what a report
// never holds and the notice of new terms, read from src/beta/answer.cpp.
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { FIELDS, NEVER_HELD, TERMS_NOTICE } from "./betaFields";

const source = readFileSync("../src/beta/answer.cpp", "utf8");

/** The part of the source from `start` to the first `end` after it. */
function part(start: string, end: string): string {
  const from = source.indexOf(start);
  expect(from, start).toBeGreaterThanOrEqual(0);
  return source.slice(from + start.length, source.indexOf(end, from));
}

/** The string literals of C++ text in order, adjacent literals joined as the compiler joins them. */
function literals(text: string): string[] {
  const out: string[] = [];
  let joining = false;
  for (const [token] of text.matchAll(/"(?:[^"\\]|\\.)*"|[^\s"]+/g)) {
    const literal = token.startsWith('"');
    if (literal && joining) out[out.length - 1] += JSON.parse(token) as string;
    else if (literal) out.push(JSON.parse(token) as string);
    joining = literal;
  }
  return out;
}

describe("the preview's report texts", () => {
  it("are the fields the backend lists, in its order", () => {
    expect(FIELDS.flatMap((f) => [f.key, f.what, f.how])).toEqual(literals(part("report_fields[] = {", "\n};")));
    expect(FIELDS.every((f) => f.collected)).toBe(true);
  });

  it("name what a report never holds as the backend does", () => {
    expect(NEVER_HELD).toEqual(literals(part("never_held[] = {", "};")));
  });

  it("give the notice of new terms in the backend's words", () => {
    const notice = literals(part("Json terms_notice() {", "\n}\n"));
    expect(notice).toEqual(["version", "title", TERMS_NOTICE.title, "paragraphs", ...TERMS_NOTICE.paragraphs]);
  });
});
