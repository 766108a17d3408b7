// The chat page's rules as plain functions: the messages the page keeps and
// sends, the model choice before a send, steps and their captions, quick
// replies, the crisis matcher, link modes, code labels, the Remember
// suggestion and the pasted-file rules.

import type { EngineStatus } from "../lib/types";
import { capitalise, plural } from "../lib/helpers";
export { splitPageLinks } from "./placeLinks";
export { modelMaker, sizeGb } from "./modelWords";

// ---- page records ----

export interface Attachment {
  name: string;
  kind: "text" | "image";
  text: string;
  data_url: string | null;
  truncated: boolean;
  chars: number;
}

export interface SentAttachment {
  name: string;
  chars: number;
  kind: "text" | "image";
  data_url: string | null;
}

export type ContentPart = { type: "text"; text: string } | { type: "image_url"; image_url: { url: string } };

export interface ToolCall {
  id: string;
  server: string;
  tool: string;
  ok: boolean;
  result: string;
  arguments: unknown;
  put_back: string | null;
  skipped?: string | null;
}

export interface PageStep {
  key: string;
  text: string;
  state: "running" | "done" | "stopped" | "failed";
  detail?: string[];
  staff?: string | null;
  tool?: { server: string; tool: string; arguments: unknown; result: string; name: string; putBack: string | null };
}

export interface Stats {
  tokens: number;
  ms: number;
  firstTokenMs: number | null;
  cancelled: boolean;
  model: string | null;
  source: string | null;
  readCalendar: boolean;
  readUntrusted: boolean;
  cutFiles: string[];
  cutChars: number | null;
  asked: string | null;
  rememberId: string | null;
}

export interface PageMessage {
  role: "user" | "assistant";
  content: string;
  payload?: string | ContentPart[];
  attachments?: SentAttachment[];
  reasoning?: string;
  tools?: ToolCall[];
  steps?: PageStep[];
  stats?: Stats;
  appLine?: boolean;
  /** The reply failed part-way: `content` holds the words that arrived, `failure` what went wrong. */
  error?: boolean;
  failure?: string;
  toolsLive?: ToolCall[];
}

/** A reply record as `chat` and `agent_chat` answer it. */
export interface ReplyRecord {
  reply: string;
  reasoning?: string;
  tokens?: number;
  ms?: number;
  first_token_ms?: number | null;
  cancelled?: boolean;
  prompt_tokens?: number | null;
  completion_tokens?: number | null;
  tools?: ToolCall[];
  source?: string | null;
  read_calendar?: boolean;
  read_untrusted?: boolean;
  cut_files?: string[];
  cut_chars?: number | null;
  steps?: { key: string; state: string; text: string; staff?: string | null; detail?: string[] }[];
  asked_staff?: string | null;
  remember_id?: string | null;
}

// ---- the user message and its payload ----

export const ATTACHED_MARK = "\n\n[Attached file: ";

/** The user message a send adds: what is shown, what the AI receives, what is kept of the files. */
export function buildUserMessage(typed: string, pending: Attachment[]): PageMessage {
  const text = typed.trim();
  let payloadText = text;
  for (const a of pending) {
    if (a.kind !== "text") continue;
    payloadText += `${ATTACHED_MARK}${a.name}${a.truncated ? " (truncated)" : ""}]\n${a.text}`;
  }
  const pictures = pending.filter((a) => a.kind === "image" && a.data_url);
  const payload: string | ContentPart[] =
    pictures.length > 0
      ? [
          { type: "text", text: payloadText === "" ? "Describe this image." : payloadText },
          ...pictures.map((p) => ({ type: "image_url" as const, image_url: { url: p.data_url! } })),
        ]
      : payloadText;
  const message: PageMessage = {
    role: "user",
    content: text !== "" ? text : `(${pending.map((a) => a.name).join(", ")})`,
    payload,
  };
  if (pending.length > 0) {
    message.attachments = pending.map((a) => ({ name: a.name, chars: a.chars, kind: a.kind, data_url: a.data_url }));
  }
  return message;
}

/** Adds an attachment unless one of the same name is pending; the first one stays. */
export function addPending(pending: Attachment[], a: Attachment): Attachment[] {
  return pending.some((p) => p.name === a.name) ? pending : [...pending, a];
}

export const PICTURE_PLACEHOLDER = "[a picture was attached here]";
const TOOL_RESULT_CUT = 300;

/** The messages the backend receives: failed replies left out, tool calls spelled out when tools are on. */
export function backendMessages(
  messages: PageMessage[],
  canSee: boolean,
  mcp: boolean,
): { role: string; content: unknown; [key: string]: unknown }[] {
  const out: { role: string; content: unknown; [key: string]: unknown }[] = [];
  for (const m of messages) {
    if (m.error) continue;
    let content: unknown = m.payload ?? m.content;
    if (!canSee && Array.isArray(content)) {
      content = (content as ContentPart[]).map((p) => (p.type === "text" ? p.text : PICTURE_PLACEHOLDER)).join("\n");
    }
    if (mcp && m.role === "assistant" && m.tools && m.tools.length > 0) {
      out.push({
        role: "assistant",
        content: "",
        tool_calls: m.tools.map((t) => ({
          id: t.id,
          type: "function",
          function: {
            name: `${t.server}__${t.tool}`,
            arguments: t.arguments === undefined || t.arguments === null ? "{}" : JSON.stringify(t.arguments),
          },
        })),
      });
      for (const t of m.tools) {
        const r = t.result ?? "";
        out.push({ role: "tool", tool_call_id: t.id, content: r.length > TOOL_RESULT_CUT ? `${r.slice(0, TOOL_RESULT_CUT)} (cut)` : r });
      }
    }
    out.push({ role: m.role, content });
  }
  return out;
}

export function hasPictures(message: PageMessage | undefined): boolean {
  return Array.isArray(message?.payload) && message.payload.some((p) => p.type === "image_url");
}

// ---- the model choice before a send ----

export interface ModelFacts {
  file: string;
  size_bytes: number;
  vision: boolean;
}

export interface ModelChoiceInput {
  status: EngineStatus;
  installed: ModelFacts[];
  /** The staff member's own model. */
  memberModel: string | null;
  /** The automatic choice's chat model (`auto_status`). */
  autoModel: string | null;
  /** The model last chosen on the page. */
  lastModel: string | null;
  /** The model asked for by Try with a stronger model. */
  stronger: string | null;
  pictures: boolean;
  /** Models are chosen automatically (`model_mode` "auto"). */
  auto: boolean;
  /** The `auto_switch` setting. */
  autoSwitch: boolean;
  /** `fits_now` of the automatic choice's rows; a model missing counts as fitting. */
  fitsNow: Record<string, boolean>;
  /** The model to go back to after a picture. */
  goBack: string | null;
  /** The model that ran last was the one Try with a stronger model asked for. */
  lastRanStronger: boolean;
  title: (file: string) => string;
}

export type ModelDecision =
  | { action: "run"; model: string | null; start: boolean; goBack: string | null; notice?: string; canSee: boolean }
  | { action: "gate" }
  | { action: "notice"; text: string }
  | { action: "none" };

export const VISION_NO_ROOM = "The model that can see does not fit in memory right now. Close some apps, then try again.";
export const VISION_NO_ROOM_SEND =
  "The model that can see does not fit in memory right now. Close some apps, then press Send again. Your message and picture are still in the message box.";

function seeingModels(input: ModelChoiceInput): ModelFacts[] {
  return input.installed.filter((m) => m.vision).sort((a, b) => a.size_bytes - b.size_bytes);
}

const fits = (input: ModelChoiceInput, file: string) => input.fitsNow[file] !== false;

/** Which model a run uses, and whether it must be started first. */
export function chooseModel(input: ModelChoiceInput): ModelDecision {
  const { status } = input;
  if (status.state === "running_remote") {
    return { action: "run", model: status.model, start: false, goBack: input.goBack, canSee: true };
  }
  const isInstalled = (f: string | null): f is string => f !== null && input.installed.some((m) => m.file === f);
  const canSee = (f: string) => input.installed.find((m) => m.file === f)?.vision ?? false;
  const member = isInstalled(input.memberModel) ? input.memberModel : null;
  const autoM = input.auto && !member && !input.stronger && isInstalled(input.autoModel) ? input.autoModel : null;
  const switching = input.auto || input.autoSwitch;
  const running = status.state === "running" ? status.model : null;
  let current: string;
  let start = false;
  if (running !== null) {
    current = running;
  } else {
    const pick = member ?? (!input.pictures ? autoM : null) ?? (isInstalled(input.lastModel) ? input.lastModel : null);
    if (pick === null) return { action: "none" };
    current = pick;
    start = true;
  }
  const run = (model: string, startIt: boolean, goBack: string | null, notice?: string): ModelDecision => ({
    action: "run",
    model,
    start: startIt,
    goBack,
    canSee: canSee(model),
    ...(notice ? { notice } : {}),
  });
  if (input.stronger !== null && input.stronger === current) return run(current, start, input.goBack);
  if (input.pictures && !canSee(current)) {
    const candidates = seeingModels(input);
    if (!switching || candidates.length === 0) return { action: "gate" };
    const chosen = input.auto ? candidates.find((m) => fits(input, m.file)) : candidates[0];
    if (!chosen) return { action: "notice", text: VISION_NO_ROOM };
    return run(chosen.file, true, member ?? current);
  }
  if (member && member !== current) return run(member, true, input.goBack);
  if (!input.pictures && switching && input.goBack !== null && canSee(current)) {
    const back = autoM ?? input.goBack;
    if (back !== current) return run(back, true, null);
    return run(current, start, null);
  }
  if (!input.pictures && autoM && autoM !== current) {
    const notice = input.lastRanStronger
      ? undefined
      : `Auto moved this chat to ${input.title(autoM)}. To keep ${input.title(current)}, choose it under Workshop > Models. That turns Auto off.`;
    return run(autoM, true, input.goBack, notice);
  }
  return run(current, start, input.goBack);
}

/** Before a message with pictures leaves the box: the gate, the no-room notice, or nothing in the way. */
export function pictureCheck(input: ModelChoiceInput): "gate" | "no-room" | null {
  if (!input.pictures || input.status.state !== "running") return null;
  const running = input.status.model;
  if (input.installed.find((m) => m.file === running)?.vision) return null;
  const candidates = seeingModels(input);
  if (candidates.length === 0 || (!input.auto && !input.autoSwitch)) return "gate";
  if (input.auto && !candidates.some((m) => fits(input, m.file))) return "no-room";
  return null;
}

// ---- steps ----

/** Merges steps by key: a known key takes the new members, a new key is appended. */
export function mergeSteps(steps: PageStep[], more: PageStep[]): PageStep[] {
  const out = [...steps];
  for (const s of more) {
    const at = out.findIndex((x) => x.key === s.key);
    if (at >= 0) out[at] = { ...out[at]!, ...s };
    else out.push(s);
  }
  return out;
}

export function pageStep(s: { key: string; state: string; text: string; staff?: string | null; detail?: unknown[] }): PageStep {
  const state = s.state === "done" || s.state === "stopped" || s.state === "failed" ? s.state : "running";
  const out: PageStep = { key: s.key, text: s.text, state };
  if (s.staff) out.staff = s.staff;
  if (Array.isArray(s.detail) && s.detail.length > 0) out.detail = s.detail.map(String);
  return out;
}

export const DECLINED = "The user declined this tool call.";

export type ToolPhase = "waiting" | "running" | "done" | "declined" | "failed";

export function toolStepText(phase: ToolPhase, name: string): string {
  switch (phase) {
    case "waiting":
      return `Waiting for your OK to use ${name}`;
    case "running":
      return `Using ${name}`;
    case "done":
      return `Used ${name}`;
    case "declined":
      return `You declined ${name}`;
    case "failed":
      return `Using ${name} · did not finish`;
  }
}

/** The finished step of one tool call, with the server's title as its name. */
export function toolStep(call: ToolCall, name: string): PageStep {
  const phase: ToolPhase = call.ok ? "done" : call.result === DECLINED ? "declined" : "failed";
  return {
    key: `tool:${call.id}`,
    text: toolStepText(phase, name),
    state: phase === "failed" ? "failed" : "done",
    tool: { server: call.server, tool: call.tool, arguments: call.arguments, result: call.result, name, putBack: call.put_back ?? null },
  };
}

/** Running steps at the end of a run: stopped when cancelled, failed when the call failed. */
export function endSteps(steps: PageStep[], how: "stopped" | "failed"): PageStep[] {
  const tail = how === "stopped" ? " · stopped" : " · did not finish";
  return steps.map((s) => (s.state === "running" ? { ...s, state: how, text: s.text + tail } : s));
}

const SUMMARY_KINDS = ["tool", "ask", "files", "always", "calendar", "memory", "start"] as const;
const COULD_NOT_READ = / · could not read \d+ files?$/;

export function stepsSummary(steps: PageStep[], fromStaff: boolean): string | null {
  for (const kind of SUMMARY_KINDS) {
    if (kind === "ask" && fromStaff) continue;
    const step = steps.find((s) => (kind === "tool" ? s.key.startsWith("tool:") : s.key === kind));
    if (!step) continue;
    let text = step.text;
    const files = steps.find((s) => s.key === "files");
    const ending = files ? COULD_NOT_READ.exec(files.text) : null;
    if (ending && !text.endsWith(ending[0])) text += ending[0];
    return text;
  }
  return null;
}

export type Phase = "waiting" | "writing" | "done" | "error";

export function stepsCaption(steps: PageStep[], phase: Phase, fromStaff: boolean, starting: boolean): string | null {
  if (phase === "waiting" || phase === "writing") {
    const running = [...steps].reverse().find((s) => s.state === "running");
    if (running) return running.text;
    if (steps.length > 0) return steps[steps.length - 1]!.text;
    return starting ? "Starting the AI" : "Working on it";
  }
  if (phase === "error") {
    const bad = steps.find((s) => s.state === "stopped" || s.state === "failed");
    if (bad) return bad.text;
  }
  return stepsSummary(steps, fromStaff);
}

const cutValue = (v: string) => (v.length > 40 ? `${v.slice(0, 39)}…` : v);

/** A tool call's arguments in a few words: the first three members that read as text. */
export function argumentSummary(args: unknown): string {
  if (!args || typeof args !== "object" || Array.isArray(args)) return "";
  const parts: string[] = [];
  for (const [key, value] of Object.entries(args as Record<string, unknown>).slice(0, 3)) {
    let text: string | null = null;
    if (typeof value === "string") text = value.trim();
    else if (typeof value === "number" || typeof value === "boolean") text = String(value);
    else if (
      Array.isArray(value) &&
      value.length >= 1 &&
      value.length <= 3 &&
      value.every((v) => typeof v === "string" || typeof v === "number")
    )
      text = value.map(String).join(", ");
    if (text === null) continue;
    parts.push(`${key.replace(/_/g, " ")} ${cutValue(text)}`);
  }
  const all = parts.join(", ");
  return all.length > 80 ? `${all.slice(0, 79)}…` : all;
}

// ---- lines under an answer ----

export function tookLine(ms: number, modelTitle: string | null, cancelled: boolean): string {
  const seconds = Math.max(1, Math.round(ms / 1000));
  let line = `Took ${plural(seconds, "second")}`;
  if (modelTitle) line += ` · ${modelTitle}`;
  if (cancelled) line += " · stopped";
  return line;
}

export function nameList(names: string[]): string {
  if (names.length <= 1) return names[0] ?? "";
  if (names.length === 2) return `${names[0]} and ${names[1]}`;
  return `${names.slice(0, -1).join(", ")} and ${names[names.length - 1]}`;
}

export function cutFilesLine(names: string[], limit: number): string {
  const n = limit.toLocaleString("en-US");
  if (names.length === 1) return `${names[0]} is longer than ${n} characters. The AI was given the first ${n}.`;
  return `${nameList(names)} are longer than ${n} characters. The AI was given the first ${n} of each.`;
}

/** The assistant message made from a reply record. */
export function assistantMessage(reply: ReplyRecord, steps: PageStep[], tools: ToolCall[], model: string | null, asked: string | null): PageMessage {
  const stats: Stats = {
    tokens: reply.tokens ?? 0,
    ms: reply.ms ?? 0,
    firstTokenMs: reply.first_token_ms ?? null,
    cancelled: reply.cancelled ?? false,
    model,
    source: reply.source ?? null,
    readCalendar: reply.read_calendar ?? false,
    readUntrusted: reply.read_untrusted ?? false,
    cutFiles: reply.cut_files ?? [],
    cutChars: reply.cut_chars ?? null,
    asked,
    rememberId: reply.remember_id ?? null,
  };
  const m: PageMessage = { role: "assistant", content: reply.reply, stats };
  if (reply.reasoning) m.reasoning = reply.reasoning;
  if (tools.length > 0) m.tools = tools;
  if (steps.length > 0) m.steps = steps;
  if (stats.tokens === 0 && stats.ms === 0 && !stats.cancelled) m.appLine = true;
  return m;
}

// ---- quick replies ----

const DO_YOU_MEAN = /^Do you mean .+\? Say yes and I'll check (it|them)\.$/;
const LATER = "I can't do that later, only now. Want me to do it now?";
const ELSEWHERE = "I can only change things in this home. Do it here, on ";
const WHICH = /^Which .+? should I .+?: (.+?)\?(.*)$/;

/** The chips under an app line, from its last line. */
export function quickReplies(answer: string): string[] {
  const lines = answer.split("\n");
  const last = (lines[lines.length - 1] ?? "").trim();
  if (DO_YOU_MEAN.test(last) || last === LATER || (last.startsWith(ELSEWHERE) && last.endsWith("?"))) return ["Yes", "No"];
  for (const raw of lines) {
    const line = raw.trim();
    const m = WHICH.exec(line);
    if (!m) continue;
    const list = m[1]!;
    const or = list.lastIndexOf(" or ");
    const pieces = or >= 0 ? [...list.slice(0, or).split(", "), list.slice(or + 4)] : list.split(", ");
    const chips = pieces.map((p) => p.trim()).filter((p) => p !== "");
    if (line.endsWith("You can also say all of them.")) chips.push("All of them");
    return chips;
  }
  return [];
}

// ---- the crisis card ----

const CRISIS_PHRASES = [
  "suicide", "suicidal", "kill myself", "killing myself", "kill my self", "end my life", "ending my life", "end it all",
  "take my own life", "taking my own life", "take my life", "want to die", "wanna die", "wish i was dead", "wish i were dead",
  "want to be dead", "better off dead", "dont want to be alive", "do not want to be alive", "dont want to live",
  "do not want to live", "dont want to wake up", "dont want to go on", "no reason to live", "no reason to keep living",
  "nothing to live for", "not worth living", "feel hopeless", "feeling hopeless", "cant go on", "can not go on", "cannot go on",
  "unbearable pain", "pain is unbearable", "better off without me", "im a burden", "i am a burden", "such a burden",
  "self harm", "self harming", "selfharm", "self injury", "self injuring", "hurt myself", "hurting myself", "harm myself",
  "harming myself", "cut myself", "cutting myself",
];

export function crisisMatch(text: string): boolean {
  const plain = ` ${text
    .toLowerCase()
    .replace(/[‘’ʼ'`]/g, "")
    .replace(/[^\p{L}\p{N}]+/gu, " ")} `;
  return CRISIS_PHRASES.some((p) => plain.includes(` ${p} `));
}

// ---- links ----

export type LinkMode = "live" | "calendar" | "outside" | "arriving";

export function linkMode(stats: Stats | undefined): LinkMode {
  if (!stats) return "arriving";
  if (stats.readCalendar || stats.source === "calendar") return "calendar";
  if (stats.readUntrusted) return "outside";
  return "live";
}

export const LINK_TITLES: Record<Exclude<LinkMode, "live" | "arriving">, string> = {
  calendar: "Not a link: this answer read your calendar, whose events anyone who sends an invitation can write.",
  outside: "Not a link: this answer used words Tovrin did not write, such as a file or a tool's answer, so the address is shown instead.",
};
export const LINK_TITLE_ELSEWHERE = "Not a link: the address is shown instead, so nothing opens by accident.";

/** The address shown beside a link's text: no web or mail scheme, no final "/"; null when it equals the text. */
export function shownAddress(href: string, text: string): string | null {
  const shown = href.replace(/^(https?:\/\/|mailto:)/i, "").replace(/\/$/, "");
  return shown === text ? null : shown;
}

// ---- code labels ----

interface Lang {
  lang: string;
  label: string;
  tags: Record<string, string | undefined>;
}

const LANGS: Lang[] = [
  { lang: "javascript", label: "JavaScript", tags: { js: undefined, javascript: undefined, jsx: "JSX", mjs: undefined, cjs: undefined, node: undefined } },
  { lang: "typescript", label: "TypeScript", tags: { ts: undefined, typescript: undefined, tsx: "TSX" } },
  { lang: "python", label: "Python", tags: { py: undefined, python: undefined, python3: undefined } },
  { lang: "shell", label: "Shell", tags: { sh: undefined, bash: undefined, zsh: undefined, shell: undefined, console: undefined, fish: undefined } },
  { lang: "json", label: "JSON", tags: { json: undefined, jsonc: undefined, json5: undefined } },
  { lang: "yaml", label: "YAML", tags: { yaml: undefined, yml: undefined } },
  { lang: "toml", label: "TOML", tags: { toml: undefined } },
  { lang: "rust", label: "Rust", tags: { rs: undefined, rust: undefined } },
  { lang: "go", label: "Go", tags: { go: undefined, golang: undefined } },
  { lang: "swift", label: "Swift", tags: { swift: undefined } },
  {
    lang: "c",
    label: "C",
    tags: { c: undefined, h: undefined, cpp: "C++", cc: "C++", cxx: "C++", hpp: "C++", "c++": "C++", objc: "Objective-C" },
  },
  { lang: "java", label: "Java", tags: { java: undefined, kt: "Kotlin", kotlin: "Kotlin" } },
  { lang: "ruby", label: "Ruby", tags: { rb: undefined, ruby: undefined } },
  { lang: "sql", label: "SQL", tags: { sql: undefined, sqlite: undefined, postgres: undefined, postgresql: undefined, mysql: undefined } },
  { lang: "css", label: "CSS", tags: { css: undefined, scss: "SCSS", less: "Less" } },
  {
    lang: "markup",
    label: "HTML",
    tags: { html: undefined, htm: undefined, xml: "XML", svg: "SVG", vue: "Vue", xhtml: undefined, plist: "Property list" },
  },
];

const PLAIN_LABELS: Record<string, string> = {
  md: "Markdown",
  markdown: "Markdown",
  txt: "Text",
  text: "Text",
  plaintext: "Text",
  diff: "Diff",
  ini: "INI",
  dockerfile: "Dockerfile",
  makefile: "Makefile",
};

const cleanTag = (tag: string | null | undefined) => (tag ?? "").trim().replace(/^language-/i, "").toLowerCase();

/** A fenced block's label and the language it is highlighted as (null: plain). */
export function codeLabel(tag: string | null | undefined): { label: string; lang: string | null } {
  const t = cleanTag(tag);
  if (t === "") return { label: "Code", lang: null };
  for (const l of LANGS) if (t in l.tags) return { label: l.tags[t] ?? l.label, lang: l.lang };
  if (PLAIN_LABELS[t]) return { label: PLAIN_LABELS[t]!, lang: null };
  if (t.length <= 4) return { label: t.toUpperCase(), lang: null };
  return { label: capitalise(t), lang: null };
}

// ---- the Remember suggestion ----

export function rememberSuggestion(text: string): string {
  let t = text
    .replace(/(```|~~~)[\s\S]*?(\1|$)/g, " ")
    .replace(/!\[[^\]]*\]\([^)]*\)/g, " ")
    .replace(/\[([^\]]*)\]\([^)]*\)/g, "$1")
    .replace(/`([^`]*)`/g, "$1");
  t = t
    .split("\n")
    .map((line) => line.replace(/^\s*(?:>\s?)+/, "").replace(/^\s*#{1,6}\s+/, "").replace(/^\s*(?:[-*+]|\d+[.)])\s+/, ""))
    .join("\n");
  t = t
    .replace(/\*\*|__|~~/g, "")
    .replace(/\*/g, "")
    .replace(/(?<![\p{L}\p{N}])_|_(?![\p{L}\p{N}])/gu, "")
    .replace(/[\p{Extended_Pictographic}\u{1F3FB}-\u{1F3FF}\uFE0F\u200D\u20E3]/gu, "");
  const para = t.split(/\n\s*\n/).map((p) => p.trim()).find((p) => p !== "") ?? "";
  let one = para.replace(/\s+/g, " ");
  const end = /[.!?](?=\s|$)/.exec(one);
  if (end) one = one.slice(0, end.index + 1);
  return one.replace(/\s+([.,!?;:])/g, "$1").trim();
}

// ---- pasted files ----

const PASTE_TEXT_EXT = /\.(md|txt|csv|json|log|yml|yaml|toml|htm|html|xml|py|js|ts|sh|rs|swift|css)$/i;
const GENERIC_NAME = /^(image|blob|pasted|unnamed)(\.[^.]*)?$/i;
export const PASTE_TEXT_LIMIT = 24_000;
export const PASTE_PICTURE_LIMIT = 12_000_000;

export function pastedKind(type: string, name: string): "image" | "text" | null {
  if (type.startsWith("image/")) return "image";
  if (type.startsWith("text/") || type === "application/json" || PASTE_TEXT_EXT.test(name)) return "text";
  return null;
}

function extensionOf(name: string): string {
  const m = /(\.[^./]+)$/.exec(name);
  return m ? m[1]!.toLowerCase() : "";
}

/**
 * The name a pasted file gets. `next` hands out the picture counter; `taken`
 * holds the names pending or pasted in the same batch.
 */
export function pastedName(name: string, type: string, kind: "image" | "text", taken: Set<string>, next: () => number): string {
  let ext = extensionOf(name);
  if (ext === "") ext = kind === "image" ? `.${(type.split("/")[1] ?? "png").replace(/^jpeg$/, "jpg")}` : ".txt";
  const generic = name.trim() === "" || GENERIC_NAME.test(name.trim());
  const stem = generic ? `Pasted image ${next()}` : name.slice(0, name.length - extensionOf(name).length);
  let out = `${stem}${ext}`;
  for (let n = 2; taken.has(out); n++) out = `${stem} ${n}${ext}`;
  return out;
}

/** A pasted text as an attachment: the first 24,000 UTF-16 units, kept as written. */
export function pastedText(name: string, text: string): Attachment {
  const truncated = text.length > PASTE_TEXT_LIMIT;
  return { name, kind: "text", text: truncated ? text.slice(0, PASTE_TEXT_LIMIT) : text, data_url: null, truncated, chars: text.length };
}
