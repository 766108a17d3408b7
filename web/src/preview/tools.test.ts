// The preview's tool branches, with one entry waiting for approval.

export {};

window.history.replaceState(null, "", "/?mockToolWaiting=1");
const { previewCall } = await import("./index");

describe("the preview's tool servers", () => {
  it("approves the waiting entry only as shown", async () => {
    const [entry] = (await previewCall("mcp_waiting")) as { name: string; fingerprint: string }[];
    expect(entry.name).toBe("recipes");
    await expect(previewCall("mcp_allow", { name: "other", fingerprint: entry.fingerprint })).rejects.toThrow(
      "mcp.json has no tool named other now.",
    );
    await expect(previewCall("mcp_allow", { name: "recipes", fingerprint: "old" })).rejects.toThrow(
      "recipes changed in mcp.json since this page showed it. Look at what it runs now, then allow it again.",
    );
    expect(await previewCall("mcp_waiting")).toHaveLength(1);
    await previewCall("mcp_allow", entry);
    expect(await previewCall("mcp_waiting")).toEqual([]);
    expect(((await previewCall("mcp_servers")) as { name: string }[]).map((s) => s.name)).toEqual(["home-assistant", "recipes"]);
  });

  it("keeps standing approvals apart by routine, a routine's with fp-mock", async () => {
    await previewCall("routine_tools_allow", { id: "meal-plan", server: "files", tool: "read_file" });
    expect(await previewCall("routine_tools", { id: "meal-plan" })).toEqual([
      { server: "files", tool: "read_file", fingerprint: "fp-mock", routine: "meal-plan" },
    ]);
    expect(await previewCall("tools_always")).toEqual([]);
    await previewCall("routine_tools_stop", { id: "meal-plan", server: "files", tool: "read_file" });
    expect(await previewCall("routine_tools", { id: "meal-plan" })).toEqual([]);
  });

  it("answers the Console's demo tool only while tools are on", async () => {
    expect(await previewCall("console_tools")).toBeNull();
    const settings = (await previewCall("get_settings")) as Record<string, unknown>;
    await previewCall("save_settings", { new: { ...settings, mcp_enabled: true } });
    expect(await previewCall("console_tools")).toMatchObject([{ function: { name: "files__read" } }]);
  });

  it("checks Home Assistant's address and token before refusing it, and forgets its entry", async () => {
    await expect(previewCall("preset_enable", { id: "home-assistant", url: "homeassistant" })).rejects.toThrow(/^Give the address/);
    await expect(previewCall("preset_enable", { id: "home-assistant", url: "http://ha.local:8123" })).rejects.toThrow(
      "Home Assistant control is not in this version of Tovrin.",
    );
    await expect(previewCall("preset_enable", { id: "weather" })).rejects.toThrow(/^Weather is not available yet\. /);
    expect(await previewCall("preset_disable", { id: "home-assistant" })).toMatchObject({ configured: true, disabled: true });
    expect(await previewCall("preset_forget", { id: "home-assistant" })).toMatchObject({ configured: false, url: null, has_token: false });
    await expect(previewCall("preset_enable", { id: "home-assistant", url: "http://ha.local:8123" })).rejects.toThrow(/^Paste a long-lived/);
  });
});
