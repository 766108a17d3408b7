// Preview branches for routines: running one now and its run history.

import { addPreviewBranches, emit, fail } from "./backend";
import { demoChatTurn } from "./chat";
import { demoFile, writeDemoFile } from "./household";
import { demo } from "./state";

const DAY = 86_400_000;
const ENGINE_OFF = "skipped: the engine is off";
const AI_OFF = "failed: The AI is off. Turn it on at the bottom left, then try again.";

interface DemoRoutine {
  id: string;
  name?: string;
  prompt?: string;
  lastRun?: number | null;
  lastStatus?: string | null;
  [key: string]: unknown;
}

export interface DemoRun {
  startedMs: number;
  ms: number;
  ok: boolean;
  status: string;
  output: string | null;
  trigger: string;
  skipped: { server: string; tool: string; lowRisk: boolean }[];
}

/** Runs made since the page loaded, newest first, by routine id. */
const runs = new Map<string, DemoRun[]>();

function readRoutines(): DemoRoutine[] {
  try {
    const parsed = JSON.parse(demoFile("Routines/routines.json") ?? "{}") as { routines?: DemoRoutine[] };
    return Array.isArray(parsed.routines) ? parsed.routines : [];
  } catch {
    return [];
  }
}

function saveRoutines(list: DemoRoutine[]): void {
  writeDemoFile("Routines/routines.json", JSON.stringify({ routines: list }, null, 2));
  emit("routines-changed", list);
}

/** A start time as the output file's stamp: UTC to the minute, "T" and ":" as hyphens. */
export function runStamp(ms: number): string {
  return new Date(ms).toISOString().slice(0, 16).replace(/[T:]/g, "-");
}

/** The demo's older runs: one done a day ago, then three that failed with the AI off. */
function fixedRuns(now: number): DemoRun[] {
  return [1, 8, 15, 22].map((days, i) => ({
    startedMs: now - days * DAY,
    ms: i === 0 ? 4200 : 0,
    ok: i === 0,
    status: i === 0 ? "ok" : AI_OFF,
    output: null,
    trigger: "schedule",
    skipped: [],
  }));
}

addPreviewBranches({
  routine_run_now: async (args) => {
    const id = String(args.id ?? "");
    const list = readRoutines();
    const routine = list.find((r) => r.id === id);
    if (!routine) fail(`no routine ${id}`);
    if (demo.status.state !== "running") {
      routine.lastStatus = ENGINE_OFF;
      saveRoutines(list);
      return ENGINE_OFF;
    }
    const started = Date.now();
    const prompt = String(routine.prompt ?? "");
    let record: DemoRun;
    try {
      const reply = await demoChatTurn("chat_raw", { messages: [{ role: "user", content: prompt }] });
      const quoted = prompt.split("\n").map((l) => `> ${l}`).join("\n");
      const output = `Routines/output/${id}/${runStamp(started)}.md`;
      writeDemoFile(
        output,
        `# ${String(routine.name ?? id)}\n\nRan ${new Date(started).toLocaleString()}\n\n${quoted}\n\n${reply.reply}\n`,
      );
      record = { startedMs: started, ms: Date.now() - started, ok: true, status: "ok", output, trigger: "manual", skipped: [] };
    } catch (err) {
      // As in the application, a failed chat turn is the run's status.
      const text = err instanceof Error ? err.message : String(err);
      record = { startedMs: started, ms: Date.now() - started, ok: false, status: `failed: ${text}`, output: null, trigger: "manual", skipped: [] };
    }
    runs.set(id, [record, ...(runs.get(id) ?? [])]);
    // The page may have saved the list meanwhile: record into the newest file.
    const now = readRoutines();
    const target = now.find((r) => r.id === id);
    if (target) {
      target.lastRun = started;
      target.lastStatus = record.status;
      saveRoutines(now);
    }
    return record.status;
  },
  routine_history: (args) => {
    const id = String(args.id ?? "");
    const limit = typeof args.limit === "number" ? args.limit : 20;
    return [...(runs.get(id) ?? []), ...fixedRuns(Date.now())].slice(0, Math.max(0, limit));
  },
});
