import { previewCall } from "./index";
import { plainLine } from "./memory";
import { demoFile } from "./household";

interface Row {
  id: string;
  text: string;
  supersedes: string[];
}

const pending = async () => (await previewCall("memory_pending")) as Row[];

describe("preview memory commands", () => {
  it.each([
    ["- [2026-09-01] The bins go out.", "The bins go out."],
    ["  * Tea, no sugar.  ", "Tea, no sugar."],
    ["Plain line", "Plain line"],
  ])("compares %j as %j", (line, plain) => {
    expect(plainLine(line)).toBe(plain);
  });

  it("approving with replace drops the superseded line and logs it", async () => {
    const rows = await pending();
    const bins = rows.find((r) => r.supersedes.length > 0)!;
    const out = (await previewCall("memory_approve", { id: bins.id, replace: true })) as {
      wrote_to: string;
      line: string;
      logged: string[];
    };
    expect(out.wrote_to).toBe("Memory/memory.md");
    expect(out.line).toBe(`- [2026-09-09] ${bins.text}`);
    expect(out.logged).toEqual(["- [2026-09-01] The bins go out on Tuesday night."]);
    const text = demoFile("Memory/memory.md")!;
    expect(text).not.toContain("Tuesday night");
    expect(text).toContain(out.line);
    expect((await pending()).some((r) => r.id === bins.id)).toBe(false);
  });

  it("remember appends a dated line and refuses a blank text", async () => {
    await expect(previewCall("remember", { text: "  " })).rejects.toThrow("There is nothing to add.");
    await previewCall("remember", { text: "Cat food\nis in the shed" });
    const day = new Date().toISOString().slice(0, 10);
    expect(demoFile("Memory/memory.md")!.endsWith(`- [${day}] Cat food is in the shed\n`)).toBe(true);
  });

  it("keep fails for an unknown id, reject removes quietly, propose keeps ids unique", async () => {
    await expect(previewCall("memory_keep", { id: "nope" })).rejects.toThrow("no proposal nope");
    await expect(previewCall("memory_reject", { id: "nope" })).resolves.toBeNull();
    const { id } = (await previewCall("memory_propose", { proposal: { text: "A new fact." } })) as Row;
    expect(id).toMatch(/^mock-\d+$/);
    await previewCall("memory_propose", { proposal: { id, text: "Again." } });
    expect((await pending()).filter((r) => r.id === id).map((r) => r.text)).toEqual(["A new fact."]);
  });

  it("a tidy adds one proposal and the schedule reports it", async () => {
    vi.useFakeTimers();
    const before = (await pending()).length;
    const run = previewCall("memory_dream");
    await vi.advanceTimersByTimeAsync(900);
    expect(await run).toEqual({ queued: 1, failed: 0 });
    vi.useRealTimers();
    expect((await pending()).length).toBe(before + 1);
    const schedule = (await previewCall("dream_schedule")) as { every: string; queued: number; last_run_ms: number | null };
    expect(schedule.every).toBe("weekly");
    expect(schedule.queued).toBe(1);
    expect(schedule.last_run_ms).not.toBeNull();
    expect(await previewCall("memory_house_usage")).toEqual([0, 4000]);
    // A merge already waiting: the next tidy finds nothing new.
    vi.useFakeTimers();
    const again = previewCall("memory_dream");
    await vi.advanceTimersByTimeAsync(900);
    vi.useRealTimers();
    expect(await again).toEqual({ queued: 0, failed: 0 });
  });
});
