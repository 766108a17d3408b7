import { previewCall, previewListen } from "./index";
import { runStamp } from "./routines";
import { demoFile, writeDemoFile } from "./household";
import { demo } from "./state";
import type { EngineStatus } from "../lib/types";

interface Run {
  ok: boolean;
  status: string;
  trigger: string;
  output: string | null;
}

const ROUTINE = { id: "morning", name: "Morning", prompt: "What is on today?\nKeep it short.", lastRun: null, lastStatus: null };

describe("preview routines", () => {
  it("writes the output stamp in UTC to the minute", () => {
    expect(runStamp(Date.UTC(2026, 4, 1, 8, 5, 59))).toBe("2026-05-01-08-05");
  });

  it("runs a routine now, writes its output and history, and reports the change", async () => {
    writeDemoFile("Routines/routines.json", JSON.stringify({ routines: [ROUTINE] }));
    const seen: unknown[] = [];
    const stop = await previewListen("routines-changed", (e) => seen.push(e.payload));
    await expect(previewCall("routine_run_now", { id: "missing" })).rejects.toThrow("no routine missing");
    expect(await previewCall("routine_run_now", { id: "morning" })).toBe("ok");
    stop();
    const saved = JSON.parse(demoFile("Routines/routines.json")!).routines[0];
    expect(saved.lastStatus).toBe("ok");
    expect(typeof saved.lastRun).toBe("number");
    expect(seen).toHaveLength(1);
    const history = (await previewCall("routine_history", { id: "morning" })) as Run[];
    expect(history.map((r) => [r.ok, r.trigger])).toEqual([
      [true, "manual"],
      [true, "schedule"],
      [false, "schedule"],
      [false, "schedule"],
      [false, "schedule"],
    ]);
    const text = demoFile(history[0].output!)!;
    expect(text).toMatch(/^# Morning\n\nRan .+\n\n> What is on today\?\n> Keep it short\.\n\n/);
    expect(((await previewCall("routine_history", { id: "morning", limit: 2 })) as Run[]).length).toBe(2);
  });

  it("skips a run while the engine is off", async () => {
    const before = demo.status;
    demo.status = { state: "stopped" } as EngineStatus;
    try {
      expect(await previewCall("routine_run_now", { id: "morning" })).toBe("skipped: the engine is off");
      expect(JSON.parse(demoFile("Routines/routines.json")!).routines[0].lastStatus).toBe("skipped: the engine is off");
    } finally {
      demo.status = before;
    }
  });

  it("records a failed chat turn as the run's status, and the older demo runs as failed with the AI off", async () => {
    writeDemoFile("Routines/routines.json", JSON.stringify({ routines: [{ ...ROUTINE, id: "flaky", prompt: "fail once, please" }] }));
    expect(await previewCall("routine_run_now", { id: "flaky" })).toBe("failed: The AI stopped answering.");
    expect(JSON.parse(demoFile("Routines/routines.json")!).routines[0].lastStatus).toBe("failed: The AI stopped answering.");
    const history = (await previewCall("routine_history", { id: "flaky" })) as Run[];
    expect(history.map((r) => [r.ok, r.output, r.status])).toEqual([
      [false, null, "failed: The AI stopped answering."],
      [true, null, "ok"],
      ...[1, 2, 3].map(() => [false, null, "failed: The AI is off. Turn it on at the bottom left, then try again."]),
    ]);
  });
});
