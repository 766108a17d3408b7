// Adding an example member writes its starter files only where none is there:
// a file that is there but cannot be read now is left as the household has it.

import { kindedFailure } from "../lib/failure";
import { installTestBridge, removeTestBridge } from "../lib/testBridge";

afterEach(() => removeTestBridge());

const template = {
  id: "mechanic",
  name: "Mechanic",
  blurb: "",
  folder: "~/Tovrin/Vehicles",
  agentMd: "---\nname: Mechanic\n---\n",
  files: [["Service log.md", "# Service log\n"]] as [string, string][],
};

// The bridge is read when the modules load, so they load after it is set.
async function addWithRead(read: () => unknown) {
  const calls: [string, Record<string, unknown>][] = [];
  installTestBridge(
    {
      create_agent: () => ({ id: "mechanic", name: "Mechanic" }),
      tovrin_read_text: read,
      tovrin_write_text: () => null,
      list_agents: () => [],
    },
    calls,
    new Map(),
    () => Promise.resolve(null),
  );
  const { addTemplate } = await import("./commands");
  const outcome = await addTemplate(template, { setAgents: () => undefined }).catch((e: Error) => e);
  return { outcome, writes: calls.filter(([cmd]) => cmd === "tovrin_write_text") };
}

describe("adding an example member", () => {
  it("writes a starter file that is missing", async () => {
    const { outcome, writes } = await addWithRead(() => {
      throw kindedFailure("Vehicles/Service log.md is not there.", "missing");
    });
    expect(outcome).toBe("Mechanic added. Put its notes in your Vehicles folder.");
    expect(writes).toEqual([["tovrin_write_text", { rel: "Vehicles/Service log.md", text: "# Service log\n" }]]);
  });

  it("leaves a file it cannot read as it is and says why", async () => {
    const { outcome, writes } = await addWithRead(() => {
      throw new Error("Vehicles/Service log.md could not be read: permission denied.");
    });
    expect(writes).toEqual([]);
    expect((outcome as Error).message).toBe("Vehicles/Service log.md could not be read: permission denied.");
  });

  it("keeps a file that is there", async () => {
    const { writes } = await addWithRead(() => ["my own log\n", false]);
    expect(writes).toEqual([]);
  });
});
