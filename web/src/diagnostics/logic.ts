// The rules of the health check's screen, the two support mails and the
// memory views, without a browser: wording, sizes, the report text, the
// samples the widgets keep and what they draw from them.

import type { AppInfo, CatalogModel, EngineStatus, HardwareInfo, InstalledModel, QueueRun, Settings } from "../lib/types";
import { PRODUCT } from "../lib/texts";
import { plural } from "../lib/helpers";

export type RowStatus = "ok" | "warn" | "fail";

export interface DiagnosticRow {
  name: string;
  status: RowStatus;
  found: string;
  advice: string;
}

export interface ProcessMemory {
  name: string;
  pid: number;
  bytes: number;
  bundle: string | null;
}

export interface MemoryStatus {
  total_bytes: number;
  used_bytes: number;
  app_bytes: number;
  wired_bytes: number;
  compressed_bytes: number;
  pressure: string;
  tovrin_bytes: number;
  engine_bytes: number | null;
  engine_running: boolean;
  others: ProcessMemory[];
}

const GIB = 1024 ** 3;

// ---- the Diagnostics screen ----

export function headingText(rows: DiagnosticRow[] | null, running: boolean): string {
  if (running) return "Checking…";
  if (rows === null) return "Not checked yet";
  const n = (s: RowStatus) => rows.filter((r) => r.status === s).length;
  return `${n("fail")} to fix · ${n("warn")} worth a look · ${n("ok")} fine`;
}

export const STATUS_LABEL: Record<RowStatus, string> = { ok: "Fine", warn: "Worth a look", fail: "Needs fixing" };
const STATUS_WORD: Record<RowStatus, string> = { ok: "OK", warn: "WARN", fail: "FAIL" };

/** Every model file and catalog name replaced by the model's display title, longer names first. */
export function withTitles(
  text: string,
  catalog: Pick<CatalogModel, "file" | "name">[],
  installed: Pick<InstalledModel, "file">[],
  titleFor: (file: string) => string,
): string {
  const pairs = new Map<string, string>();
  for (const c of catalog) {
    const title = titleFor(c.file);
    if (c.file) pairs.set(c.file, title);
    if (c.name && !pairs.has(c.name)) pairs.set(c.name, title);
  }
  for (const m of installed) if (m.file && !pairs.has(m.file)) pairs.set(m.file, titleFor(m.file));
  const names = [...pairs.keys()].filter((n) => n !== pairs.get(n)).sort((a, b) => b.length - a.length);
  if (names.length === 0) return text;
  // One pass over the text, so a title holding another name is not rewritten again.
  const escaped = names.map((n) => n.replace(/[.*+?^${}()|[\]\\]/g, "\\$&"));
  return text.replace(new RegExp(escaped.join("|"), "g"), (m) => pairs.get(m) ?? m);
}

function pad(n: number): string {
  return String(n).padStart(2, "0");
}

export function localDateTime(d: Date): string {
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

/** The text Copy Report puts on the clipboard. */
export function reportText(rows: DiagnosticRow[], when: Date): string {
  const lines = [`${PRODUCT} diagnostics: ${localDateTime(when)}`, ""];
  for (const r of rows) {
    lines.push(`${STATUS_WORD[r.status]}  ${r.name}`, `  ${r.found}`);
    if (r.advice) lines.push(`  ${r.advice}`);
    lines.push("");
  }
  return lines.join("\n").replace(/\s+$/, "");
}

// ---- the support mails ----

export const SUPPORT_MAILBOX: string = import.meta.env.VITE_TOVRIN_SUPPORT_MAIL ?? "support@tovrin.app";

export function mailtoUrl(subject: string, body: string): string {
  return `mailto:${SUPPORT_MAILBOX}?subject=${encodeURIComponent(subject)}&body=${encodeURIComponent(body)}`;
}

export function chipLine(hardware: HardwareInfo | null): string {
  if (!hardware) return "";
  return `${hardware.chip} · ${Math.round(hardware.total_ram_bytes / GIB)} GB`;
}

function engineStatusLine(status: EngineStatus | null): string {
  if (!status) return "Engine: ?";
  let line = `Engine: ${status.state}`;
  if ("model" in status && status.model) line += ` · ${status.model}`;
  if (status.state === "failed") line += ` · ${status.message.replace(/[\r\n]+/g, " / ")}`;
  return line;
}

function modelsList(installed: string[]): string {
  return installed.length > 0 ? installed.join(", ") : "none";
}

export interface SetupFacts {
  info: AppInfo | null;
  hardware: HardwareInfo | null;
  status: EngineStatus | null;
  installed: string[];
  settings: Settings | null;
}

const onOff = (b: boolean) => (b ? "on" : "off");

export function bugReportBody(f: SetupFacts): string {
  const q = (s: string | undefined) => (s ? s : "?");
  const s = f.settings;
  return [
    "What happened:",
    "",
    "",
    "What you did before:",
    "",
    "",
    "---- Your setup (delete anything you would rather not share) ----",
    `${PRODUCT} ${q(f.info?.version)} · ${f.info?.webview ? `WebKitGTK ${f.info.webview}` : "?"} · ${q(f.info?.os)} · ${q(f.info?.arch)}`,
    chipLine(f.hardware),
    engineStatusLine(f.status),
    `Models installed: ${modelsList(f.installed)}`,
    s
      ? `Settings: ctx ${s.context_length === 0 ? "auto" : s.context_length} · mcp ${onOff(s.mcp_enabled)} · lan ${onOff(s.lan_enabled)} · auto-switch ${onOff(s.auto_switch)} · theme ${s.theme}`
      : "",
  ].join("\n");
}

export const BUG_SUBJECT = `${PRODUCT}: bug report`;
export const FEATURE_SUBJECT = `${PRODUCT}: feature request`;

export function suggestionSetupLines(f: SetupFacts): string[] {
  const q = (s: string | undefined) => (s ? s : "?");
  return [
    `${PRODUCT} ${q(f.info?.version)} · ${q(f.info?.os)} · ${q(f.info?.arch)}`,
    chipLine(f.hardware),
    `Models: ${modelsList(f.installed)}`,
  ].filter((l) => l !== "");
}

export function suggestionBody(text: string, setup: string[] | null): string {
  const lines = [text.trim(), ""];
  if (setup) lines.push("---- my setup (included on purpose) ----", ...setup);
  return lines.join("\n");
}

// ---- the memory panel ----

/** bytes / 2^30, one decimal below 10 and none from there on, then " GB". */
export function panelSize(bytes: number): string {
  const gb = bytes / GIB;
  return gb < 10 ? `${gb.toFixed(1)} GB` : `${gb.toFixed(0)} GB`;
}

/** bytes / 2^30 with one decimal and " GB". */
export function widgetSize(bytes: number): string {
  return `${(bytes / GIB).toFixed(1)} GB`;
}

export function percentOf(value: number, total: number): number {
  return total === 0 ? 0 : Math.round((value / total) * 100);
}

export type DotKind = "steady" | "quiet" | "failure" | "none";

export function pressureWording(pressure: string): { text: string; dot: DotKind } {
  switch (pressure) {
    case "normal":
      return { text: "Memory use is normal", dot: "steady" };
    case "warning":
      return { text: "Memory is getting tight", dot: "quiet" };
    case "urgent":
      return { text: "Memory is very tight", dot: "failure" };
    case "critical":
      return { text: "Memory is extremely tight", dot: "failure" };
    default:
      return { text: "Memory use could not be read", dot: "none" };
  }
}

/** Ours (the app and the engine) and the rest of used memory, as percentages of the total. */
export function memoryBar(m: MemoryStatus): { ours: number; rest: number; title: string } {
  const ours = m.tovrin_bytes + (m.engine_bytes ?? 0);
  const rest = Math.max(0, m.used_bytes - ours);
  return {
    ours: percentOf(ours, m.total_bytes),
    rest: percentOf(rest, m.total_bytes),
    title: `${panelSize(m.used_bytes)} of ${panelSize(m.total_bytes)} in use`,
  };
}

export function memoryLine(m: MemoryStatus): string {
  return [
    pressureWording(m.pressure).text,
    `${panelSize(m.used_bytes)} of ${panelSize(m.total_bytes)} in use (${percentOf(m.used_bytes, m.total_bytes)}%)`,
    `${panelSize(m.app_bytes)} by apps, ${panelSize(m.wired_bytes)} reserved by the system, ${panelSize(m.compressed_bytes)} compressed`,
  ].join(" · ");
}

export interface PanelRow {
  name: string;
  remark: string | null;
  size: string;
  bundle: string | null;
}

export function panelRows(m: MemoryStatus): PanelRow[] {
  return [
    { name: "Tovrin", remark: null, size: panelSize(m.tovrin_bytes), bundle: null },
    {
      name: "The model",
      remark: m.engine_running ? "turning the AI off gives this back" : "not loaded",
      size: m.engine_bytes === null ? "Could not read" : panelSize(m.engine_bytes),
      bundle: null,
    },
    ...m.others.map((o) => ({ name: o.name, remark: null, size: panelSize(o.bytes), bundle: o.bundle })),
  ];
}

export const PANEL_NOTE =
  "Read from this computer. Tovrin never closes an app for you. Go to app brings it to the front, so you can close it there.";

// ---- samples ----

export const WINDOW_MS = 300_000;

export interface Sample<T> {
  at: number;
  value: T;
}

/** The samples with a new one added, those older than five minutes dropped. */
export function keepSamples<T>(samples: Sample<T>[], next: Sample<T>): Sample<T>[] {
  return [...samples.filter((s) => next.at - s.at < WINDOW_MS), next];
}

// ---- the engine widget ----

export interface EngineLineFacts {
  on: boolean;
  runs: QueueRun[];
  staffName: (id: string) => string | undefined;
  shownRun: string | null;
  lastBusy: boolean;
}

export function engineLine(f: EngineLineFacts): { text: string; dot: "off" | "working" | "plain" } {
  if (!f.on) return { text: "The AI is off", dot: "off" };
  const first = f.runs[0];
  if (!first) {
    return { text: f.lastBusy ? "Working for another part of Tovrin" : "Ready for the next question", dot: "plain" };
  }
  let text = "Working for another part of Tovrin";
  if (first.routine) text = `Running ${first.routine}`;
  else if (first.staff) text = `Answering ${f.staffName(first.staff) ?? first.staff}`;
  else if (first.run.startsWith("run-")) text = first.run === f.shownRun ? "Answering in this chat" : "Answering in another chat";
  return { text, dot: "working" };
}

/** Thirty shares of busy samples, oldest slot first; null for an empty slot. */
export function busySlots(samples: Sample<boolean>[], now: number): (number | null)[] {
  const slots: { busy: number; all: number }[] = Array.from({ length: 30 }, () => ({ busy: 0, all: 0 }));
  for (const s of samples) {
    const age = now - s.at;
    if (age < 0 || age >= WINDOW_MS) continue;
    const slot = slots[29 - Math.floor(age / 10_000)]!;
    slot.all += 1;
    if (s.value) slot.busy += 1;
  }
  return slots.map((s) => (s.all === 0 ? null : s.busy / s.all));
}

export function engineFoot(samples: Sample<boolean>[], now: number): string {
  const oldest = samples[0];
  if (!oldest || now - oldest.at < 290_000) return "The graph started when you opened System";
  const n = samples.filter((s) => s.value && now - s.at < WINDOW_MS).length;
  if (n === 0) return "No work in the last 5 minutes";
  if (n < 60) return `Working ${plural(n, "second")} of the last 5 minutes`;
  return `Working about ${Math.round(n / 60)} of the last 5 minutes`;
}

// ---- the memory widget ----

export function oursBytes(m: MemoryStatus): number {
  return m.tovrin_bytes + (m.engine_bytes ?? 0);
}

export function memoryLegend(m: MemoryStatus): { label: string; value: string }[] {
  const ours = oursBytes(m);
  return [
    { label: "Tovrin and the AI", value: m.engine_bytes === null ? "Could not read" : widgetSize(ours) },
    { label: "Other apps", value: widgetSize(Math.max(0, m.used_bytes - ours)) },
    { label: "Free", value: widgetSize(Math.max(0, m.total_bytes - m.used_bytes)) },
  ];
}

export function memoryHint(m: MemoryStatus): string | null {
  const tight = m.pressure === "warning" || m.pressure === "urgent" || m.pressure === "critical";
  if (!tight || !m.engine_running || m.engine_bytes === null || m.engine_bytes <= 0) return null;
  return `Turning the AI off gives back ${widgetSize(m.engine_bytes)}.`;
}

export function usingTheMost(m: MemoryStatus): { name: string; size: string }[] {
  const all = [
    ...(m.engine_bytes === null ? [] : [{ name: "Tovrin and the AI", bytes: oursBytes(m) }]),
    ...m.others.map((o) => ({ name: o.name, bytes: o.bytes })),
  ];
  return all
    .sort((a, b) => b.bytes - a.bytes)
    .slice(0, 3)
    .map((e) => ({ name: e.name, size: widgetSize(e.bytes) }));
}

export function memoryFoot(samples: Sample<MemoryStatus>[], now: number): string | null {
  const oldest = samples[0];
  return !oldest || now - oldest.at < 280_000 ? "The graph started when you opened System" : null;
}

/** Whether a sample's pressure earns an amber mark under the graph. */
export function tightPressure(pressure: string): boolean {
  return pressure !== "normal" && pressure !== "unknown";
}
