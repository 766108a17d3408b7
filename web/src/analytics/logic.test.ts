import {
  conversationRows,
  countChats,
  installedLine,
  modelStaffRows,
  NO_MODEL_ROW,
  type ChatListRow,
  type Names,
} from "./logic";

const DAY = 86_400_000;
const D14 = Date.UTC(2026, 11, 14, 10);
const D13 = Date.UTC(2026, 11, 13, 10);

const names: Names = {
  modelTitle: (f) => ({ "tiny.gguf": "Tiny Chat", "big.gguf": "Big Chat" })[f] ?? f,
  staffName: (id) => ({ "home-chef": "Home Chef" })[id],
  localDate: (ms) => new Date(ms).toISOString().slice(0, 10),
  grouped: (n) => n.toLocaleString("en-US"),
};

const stats = (tokens: number, ms: number, model?: string) => ({ tokens, ms, ...(model ? { model } : {}) });

async function count(chats: (ChatListRow & { messages: unknown[] })[]) {
  const loaded: string[] = [];
  const counts = await countChats(chats, async (id) => {
    loaded.push(id);
    return chats.find((c) => c.id === id)!;
  });
  return { counts, loaded };
}

describe("counting the saved chats", () => {
  it("with no chats shows zeros, None yet and the line about older replies", async () => {
    const { counts } = await count([]);
    expect(conversationRows(counts, names)).toEqual([
      ["Chats saved", "0"],
      ["Messages", "0"],
      ["Tokens the AI wrote (small pieces of words)", "0"],
      ["Time the AI spent answering", "0.0 min"],
      ["Average speed", "None yet"],
      ["Since", "None yet"],
      ["Busiest day", "None yet"],
    ]);
    expect(modelStaffRows(counts, names)).toEqual([[NO_MODEL_ROW, null]]);
  });

  it("adds up messages, tokens and time; messages without stats count only as messages", async () => {
    const { counts, loaded } = await count([
      { id: "a", agent_id: null, updated_ms: D14, messages: [
        { role: "user", content: "hi" },
        { role: "assistant", content: "hello", stats: stats(1200, 60_000, "tiny.gguf") },
        { role: "assistant", content: "old answer" },
      ] },
      { id: "b", agent_id: "home-chef", updated_ms: D13, messages: [
        { role: "user", content: "soup?" },
        { role: "assistant", content: "soup", stats: stats(34, 30_000, "big.gguf") },
        { role: "assistant", content: "more", stats: stats(0, 0, "big.gguf") },
      ] },
    ]);
    expect(loaded).toEqual(["a", "b"]);
    const rows = Object.fromEntries(conversationRows(counts, names));
    expect(rows).toMatchObject({
      "Chats saved": "2",
      Messages: "6",
      "Tokens the AI wrote (small pieces of words)": "1,234",
      "Time the AI spent answering": "1.5 min",
      "Average speed": "13.7 tokens per second",
      Since: "2026-12-13",
    });
    // Most replies first; a tie keeps the model first met.
    expect(modelStaffRows(counts, names)).toEqual([
      ["Big Chat", "2 replies"],
      ["Tiny Chat", "1 replies"],
      ["Home Chef", "1 chats"],
    ]);
  });

  it.each([
    ["a tie goes to the newer date", [D14, D14 - 3600_000, D13, D13 - 3600_000, D13 - DAY], "2026-12-14 (2 chats)"],
    ["more chats win over a newer date", [D14, D13, D13 - 60_000], "2026-12-13 (2 chats)"],
    ["the UTC date counts", [Date.UTC(2026, 11, 14, 0, 30), Date.UTC(2026, 11, 13, 23, 30), Date.UTC(2026, 11, 13, 22)], "2026-12-13 (2 chats)"],
  ])("busiest day: %s", async (_name, times, expected) => {
    const { counts } = await count(times.map((t, i) => ({ id: `c${i}`, agent_id: null, updated_ms: t, messages: [] })));
    expect(Object.fromEntries(conversationRows(counts, names))["Busiest day"]).toBe(expected);
  });

  it("a deleted staff member keeps its row under its id, after the members with more chats", async () => {
    const { counts } = await count([
      { id: "a", agent_id: "old-gardener", updated_ms: D14, messages: [] },
      { id: "b", agent_id: "home-chef", updated_ms: D13, messages: [] },
      { id: "c", agent_id: "home-chef", updated_ms: D13, messages: [] },
    ]);
    expect(modelStaffRows(counts, names).slice(1)).toEqual([
      ["Home Chef", "2 chats"],
      ["old-gardener", "1 chats"],
    ]);
  });

  it("a failing load stops the counting with its text", async () => {
    const rows = [{ id: "a", agent_id: null, updated_ms: 1 }, { id: "b", agent_id: null, updated_ms: 0 }];
    const loaded: string[] = [];
    await expect(
      countChats(rows, async (id) => {
        loaded.push(id);
        throw "HOME not set";
      }),
    ).rejects.toBe("HOME not set");
    expect(loaded).toEqual(["a"]);
  });
});

describe("the models on this computer", () => {
  it.each([
    [[{ size_bytes: 12_345 }], "1 · 0.0 GB"],
    [[{ size_bytes: 20_000_000_000 }, { size_bytes: 5_000_000_000 }], "2 · 25 GB"],
    [[{ size_bytes: 9_949_999_999 }], "1 · 9.9 GB"],
    [[], "0 · 0.0 GB"],
  ])("%j reads %s", (models, line) => {
    expect(installedLine(models)).toBe(line);
  });
});
