import {
  aiState,
  consoleMessages,
  requestText,
  statsLine,
  toolState,
  transcriptName,
  transcriptText,
  type ConsoleEntry,
} from "./logic";

const entry = (prompt: string, reply: string, more: Partial<ConsoleEntry> = {}): ConsoleEntry => ({
  id: 0, prompt, reply, reasoning: "", tools: [], crisis: false, ...more,
});

describe("the line under a reply", () => {
  it.each([
    [1400, "Took 1 second"],
    [1600, "Took 2 seconds"],
    [0, "Took 1 second"],
    [1500, "Took 2 seconds"],
  ])("%i ms reads %s", (ms, line) => {
    expect(statsLine({ tokens: 5, ms, cancelled: false, model: null }, () => "unused")).toBe(line);
  });

  it("names the model noted at the start and says when it was stopped", () => {
    expect(statsLine({ tokens: 5, ms: 2400, cancelled: true, model: "tiny.gguf" }, (f) => `Title of ${f}`)).toBe(
      "Took 2 seconds · Title of tiny.gguf · stopped",
    );
  });
});

describe("the messages of a run", () => {
  const earlier = [entry("First?", "One."), entry("Broken?", "", { error: "The AI is off." }), entry("Second?", "Two.")];

  it.each([
    ["earlier turns on, the failed one left out", "Be brief. ", true, [
      { role: "system", content: "Be brief." },
      { role: "user", content: "First?" },
      { role: "assistant", content: "One." },
      { role: "user", content: "Second?" },
      { role: "assistant", content: "Two." },
      { role: "user", content: "Third?" },
    ]],
    ["earlier turns off: only the instructions and the prompt", "Be brief.", false, [
      { role: "system", content: "Be brief." },
      { role: "user", content: "Third?" },
    ]],
    ["blank instructions send no system message", "  \n ", false, [{ role: "user", content: "Third?" }]],
  ])("%s", (_name, instructions, include, expected) => {
    expect(consoleMessages(instructions, include, earlier, "Third?")).toEqual(expected);
  });
});

describe("the request as shown", () => {
  const messages = consoleMessages("", true, [], "<your prompt>");
  it("shows the messages alone without a tool list, and {messages, tools} with one, even an empty one", () => {
    expect(requestText(messages, null)).toBe('[\n  {\n    "role": "user",\n    "content": "<your prompt>"\n  }\n]');
    expect(JSON.parse(requestText(messages, []))).toEqual({ messages, tools: [] });
  });
});

describe("the transcript", () => {
  it("is named by the UTC minute it is saved in", () => {
    expect(transcriptName(new Date(Date.UTC(2026, 11, 14, 9, 5, 59)))).toBe("Console/2026-12-14-09-05.md");
  });

  it("holds the model, the instructions and every turn with its tools, results cut at 500 characters", () => {
    const long = "é".repeat(600);
    const text = transcriptText("Tiny Chat", " Be brief. ", [
      entry("Hello", "Hi there."),
      entry("Read it", "Done.", {
        tools: [
          { server: "files", tool: "read_file", ok: true, result: long },
          { server: "files", tool: "write_file", ok: false, result: "denied" },
        ],
      }),
      entry("Again", "", { error: "The AI is off. Turn it on at the bottom left, then try again." }),
    ]);
    expect(text).toBe(
      [
        "# Console transcript", "", "Model: Tiny Chat", "",
        "## System", "", "```", "Be brief.", "```", "",
        "## Turn 1", "", "**Prompt**", "", "Hello", "", "**Reply**", "", "Hi there.", "",
        "## Turn 2", "", "**Prompt**", "", "Read it", "", "**Reply**", "", "Done.", "",
        "**Tools**", "", `- used files/read_file: ${"é".repeat(500)}`, "- failed files/write_file: denied", "",
        "## Turn 3", "", "**Prompt**", "", "Again", "", "**Reply**", "",
        "The AI is off. Turn it on at the bottom left, then try again.", "",
      ].join("\n"),
    );
    expect(transcriptText(null, "", [])).toBe("# Console transcript\n\nModel: none\n");
  });
});

describe("states", () => {
  it.each([
    [{ state: "running", model: "m", port: 1 }, false, "ready"],
    [{ state: "running_remote", model: "m", base_url: "http://x" }, false, "ready"],
    [{ state: "starting", model: "m" }, true, "starting"],
    [{ state: "stopped" }, true, "off"],
    [{ state: "failed", message: "x" }, true, "off"],
    [{ state: "stopped" }, false, "none"],
  ] as const)("%j with models %s is %s", (status, models, expected) => {
    expect(aiState(status, models)).toBe(expected);
  });

  it.each([
    [null, "Tools off"],
    [{ mcp_enabled: false, mcp_auto_approve: true }, "Tools off"],
    [{ mcp_enabled: true, mcp_auto_approve: false }, "Tools on"],
    [{ mcp_enabled: true, mcp_auto_approve: true }, "Tools on, low-risk ones run without asking"],
  ])("tool settings %j read %s", (settings, text) => {
    expect(toolState(settings)).toBe(text);
  });
});
