// A small highlighter for code blocks in answers: comments, strings,
// numbers, keywords, function and type names, attributes and markup tags,
// for the languages the chat labels. Any other language stays plain.

export type TokenKind = "comment" | "string" | "number" | "keyword" | "function" | "type" | "attr" | "tag" | "variable";
export interface Token {
  text: string;
  kind: TokenKind | null;
}

interface Rules {
  line?: string[];
  block?: [string, string][];
  hashAtWordStart?: boolean;
  triple?: boolean;
  backtick?: boolean;
  keyColon?: boolean;
  keywords: Set<string>;
  types?: Set<string>;
  capitalTypes?: boolean;
  at?: boolean;
  anyCase?: boolean;
}

const words = (s: string) => new Set(s.split(/\s+/).filter(Boolean));

const JS_KW = "break case catch class const continue debugger default delete do else export extends finally for from function if import in instanceof let new of return super switch this throw try typeof var void while with yield async await static get set true false null undefined";
const TS_KW = `${JS_KW} interface type enum implements declare namespace abstract private protected public readonly as keyof infer is satisfies`;

const RULES: Record<string, Rules> = {
  javascript: { line: ["//"], block: [["/*", "*/"]], backtick: true, keywords: words(JS_KW), capitalTypes: true, at: true },
  typescript: {
    line: ["//"],
    block: [["/*", "*/"]],
    backtick: true,
    keywords: words(TS_KW),
    types: words("string number boolean any unknown never object symbol bigint void"),
    capitalTypes: true,
    at: true,
  },
  python: {
    line: ["#"],
    triple: true,
    keywords: words("and as assert async await break class continue def del elif else except finally for from global if import in is lambda nonlocal not or pass raise return try while with yield True False None self"),
    types: words("int float str bool list dict set tuple bytes object"),
    capitalTypes: true,
    at: true,
  },
  shell: {
    line: ["#"],
    hashAtWordStart: true,
    keywords: words("if then else elif fi for in do done while until case esac function return export local readonly exit"),
  },
  json: { line: ["//"], block: [["/*", "*/"]], keyColon: true, keywords: words("true false null") },
  yaml: { line: ["#"], hashAtWordStart: true, keyColon: true, keywords: words("true false null yes no on off") },
  toml: { line: ["#"], triple: true, keywords: words("true false") },
  rust: {
    line: ["//"],
    block: [["/*", "*/"]],
    keywords: words("as async await break const continue crate dyn else enum extern false fn for if impl in let loop match mod move mut pub ref return self Self static struct super trait true type unsafe use where while"),
    types: words("i8 i16 i32 i64 i128 isize u8 u16 u32 u64 u128 usize f32 f64 bool char str String Vec Option Result Box"),
    capitalTypes: true,
  },
  go: {
    line: ["//"],
    block: [["/*", "*/"]],
    backtick: true,
    keywords: words("break case chan const continue default defer else fallthrough for func go goto if import interface map package range return select struct switch type var true false nil"),
    types: words("int int8 int16 int32 int64 uint uint8 uint16 uint32 uint64 float32 float64 string bool byte rune error any"),
    capitalTypes: true,
  },
  swift: {
    line: ["//"],
    block: [["/*", "*/"]],
    triple: true,
    keywords: words("class struct enum protocol extension func var let if else guard return for in while repeat switch case default break continue import init self Self throws throw try catch do async await true false nil public private internal static"),
    types: words("Int Double Float String Bool Character Array Dictionary Set Optional"),
    capitalTypes: true,
    at: true,
  },
  c: {
    line: ["//"],
    block: [["/*", "*/"]],
    keywords: words("auto break case const continue default do else enum extern for goto if inline register return sizeof static struct switch typedef union volatile while class namespace template typename public private protected virtual override new delete this using nullptr true false #include #define #if #ifdef #ifndef #endif #pragma"),
    types: words("int char float double long short unsigned signed void bool size_t std string vector auto"),
    capitalTypes: true,
  },
  java: {
    line: ["//"],
    block: [["/*", "*/"]],
    triple: true,
    keywords: words("abstract class extends final finally for if else implements import interface new package private protected public return static super switch case this throw throws try catch void while fun val var when object data true false null"),
    types: words("int long short byte char float double boolean String Int Long Boolean Unit"),
    capitalTypes: true,
    at: true,
  },
  ruby: {
    line: ["#"],
    keywords: words("alias and begin break case class def defined do else elsif end ensure false for if in module next nil not or redo rescue retry return self super then true undef unless until when while yield require"),
    capitalTypes: true,
    at: true,
  },
  sql: {
    line: ["--"],
    block: [["/*", "*/"]],
    keywords: words("select from where and or not insert into values update set delete create table drop alter index join left right inner outer on group by order having limit offset as distinct union all null is in like between case when then else end primary key foreign references default"),
    types: words("int integer text varchar char real float double boolean date timestamp blob numeric"),
    anyCase: true,
  },
  css: { block: [["/*", "*/"]], keywords: words("important inherit initial none auto"), at: true },
};

const NUMBER = /^(?:0[xX][0-9a-fA-F_]+|0[bB][01_]+|0[oO][0-7_]+|\d[\d_]*(?:\.\d+)?(?:[eE][+-]?\d+)?)[a-zA-Z]{0,4}(?![\w])/;
const WORD = /^[A-Za-z_$#][\w$]*/;

function readString(code: string, at: number, quote: string): number {
  let i = at + quote.length;
  while (i < code.length) {
    if (code[i] === "\\" && quote.length === 1) {
      i += 2;
      continue;
    }
    if (code.startsWith(quote, i)) return i + quote.length;
    if (quote.length === 1 && quote !== "`" && code[i] === "\n") return i;
    i++;
  }
  return code.length;
}

function markup(code: string): Token[] {
  const out: Token[] = [];
  let i = 0;
  let plain = "";
  const flush = () => {
    if (plain) out.push({ text: plain, kind: null });
    plain = "";
  };
  while (i < code.length) {
    if (code.startsWith("<!--", i)) {
      flush();
      const end = code.indexOf("-->", i + 4);
      const stop = end < 0 ? code.length : end + 3;
      out.push({ text: code.slice(i, stop), kind: "comment" });
      i = stop;
      continue;
    }
    const tag = /^<\/?[A-Za-z][\w:.-]*/.exec(code.slice(i));
    if (tag) {
      flush();
      out.push({ text: tag[0], kind: "tag" });
      i += tag[0].length;
      while (i < code.length && code[i] !== ">") {
        const rest = code.slice(i);
        const attr = /^[A-Za-z_:][\w:.-]*/.exec(rest);
        if (attr) {
          out.push({ text: attr[0], kind: "attr" });
          i += attr[0].length;
          continue;
        }
        if (code[i] === '"' || code[i] === "'") {
          const end = readString(code, i, code[i]!);
          out.push({ text: code.slice(i, end), kind: "string" });
          i = end;
          continue;
        }
        out.push({ text: code[i]!, kind: null });
        i++;
      }
      if (code[i] === ">") {
        out.push({ text: ">", kind: "tag" });
        i++;
      }
      continue;
    }
    plain += code[i];
    i++;
  }
  flush();
  return out;
}

/** Splits code into tokens; a language without rules gives one plain token. */
export function highlight(code: string, lang: string | null): Token[] {
  if (lang === "markup") return markup(code);
  const rules = lang ? RULES[lang] : undefined;
  if (!rules) return [{ text: code, kind: null }];
  const out: Token[] = [];
  const push = (text: string, kind: TokenKind | null) => {
    const last = out[out.length - 1];
    if (kind === null && last && last.kind === null) last.text += text;
    else out.push({ text, kind });
  };
  let i = 0;
  let lineStart = true;
  let prevWord = "";
  while (i < code.length) {
    const ch = code[i]!;
    const rest = code.slice(i);
    const wordStart = i === 0 || /\s/.test(code[i - 1]!);
    // comments
    const line = rules.line?.find((m) => rest.startsWith(m) && (m !== "#" || !rules.hashAtWordStart || wordStart));
    if (line && !(lang === "c" && line === "#")) {
      const end = code.indexOf("\n", i);
      const stop = end < 0 ? code.length : end;
      push(code.slice(i, stop), "comment");
      i = stop;
      continue;
    }
    const block = rules.block?.find(([open]) => rest.startsWith(open));
    if (block) {
      const end = code.indexOf(block[1], i + block[0].length);
      const stop = end < 0 ? code.length : end + block[1].length;
      push(code.slice(i, stop), "comment");
      i = stop;
      continue;
    }
    // strings
    const triple = rules.triple && (rest.startsWith('"""') || rest.startsWith("'''")) ? rest.slice(0, 3) : null;
    if (triple || ch === '"' || ch === "'" || (ch === "`" && rules.backtick)) {
      if (ch === "'" && lang === "rust" && /^'[A-Za-z_]\w*(?!')/.test(rest)) {
        push(ch, null);
        i++;
        continue;
      }
      const end = readString(code, i, triple ?? ch);
      const text = code.slice(i, end);
      const after = code.slice(end).match(/^\s*:/);
      push(text, rules.keyColon && after ? "attr" : "string");
      i = end;
      lineStart = false;
      continue;
    }
    // numbers
    if (/\d/.test(ch) && (i === 0 || !/[\w$]/.test(code[i - 1]!))) {
      const m = NUMBER.exec(rest);
      if (m) {
        push(m[0], "number");
        i += m[0].length;
        lineStart = false;
        continue;
      }
    }
    // shell variables
    if (lang === "shell" && ch === "$") {
      const m = /^\$(?:\{[^}]*\}|[A-Za-z_]\w*|[0-9@#?*!$-])/.exec(rest);
      if (m) {
        push(m[0], "variable");
        i += m[0].length;
        lineStart = false;
        continue;
      }
    }
    // names after an at sign
    if (rules.at && ch === "@") {
      const m = /^@[A-Za-z_][\w.-]*/.exec(rest);
      if (m) {
        push(m[0], "attr");
        i += m[0].length;
        continue;
      }
    }
    const m = WORD.exec(rest);
    if (m && (i === 0 || !/[\w$]/.test(code[i - 1]!))) {
      const w = m[0];
      const key = rules.anyCase ? w.toLowerCase() : w;
      let kind: TokenKind | null = null;
      if (lang === "shell" && lineStart && !rules.keywords.has(w)) kind = "function";
      else if (rules.keywords.has(key)) kind = "keyword";
      else if (["fn", "def", "function", "func"].includes(prevWord)) kind = "function";
      else if (rules.types?.has(key)) kind = "type";
      else if (/^\s*\(/.test(code.slice(i + w.length))) kind = "function";
      else if (rules.capitalTypes && /^[A-Z]/.test(w) && /[a-z]/.test(w)) kind = "type";
      push(w, kind);
      prevWord = w;
      i += w.length;
      lineStart = false;
      continue;
    }
    if (ch === "\n" || (lang === "shell" && (ch === "|" || ch === ";" || ch === "&"))) lineStart = true;
    else if (!/\s/.test(ch)) lineStart = false;
    push(ch, null);
    i++;
  }
  return out;
}
