// Preview branches for the tool servers: the three ready-made servers with
// their demo states (Weather and Mail held back, Home Assistant held with an
// entry the household wrote), the server list, the one entry waiting for
// approval with mockToolWaiting, the standing approvals (an "always" answer
// on a demo card adds one) and the Console's demo tool.

import type { Allowed, PresetCheck, PresetRow, ServerRow, WaitingEntry } from "../tools/rules";
import { addPreviewBranches, fail, previewBranch, previewListen, sleep, switchOn } from "./backend";
import { demo } from "./state";

const NODE = {
  name: "Node.js",
  found: "/opt/homebrew/bin/npx",
  hint: "Install Node.js from nodejs.org, or with Homebrew (brew install node), then come back.",
};

const HA_URL = "http://homeassistant.local:8123";
const PROVEN = [
  "Qwen3-8B-Q4_K_M.gguf",
  "Qwen3VL-8B-Instruct-Q4_K_M.gguf",
  "Qwen3VL-30B-A3B-Instruct-Q4_K_M.gguf",
  "hermes-4_3_36b-Q4_K_M.gguf",
  "Qwen2.5-VL-72B-Instruct-Q4_K_M.gguf",
];

function base(id: string, title: string): PresetRow {
  return {
    id,
    title,
    summary: "",
    reaches: "",
    caveat: null,
    held: null,
    docs: null,
    needs_url: false,
    needs_token: false,
    requirement: null,
    configured: false,
    disabled: false,
    url: null,
    has_token: false,
    proven_models: [],
  };
}

const presets: PresetRow[] = [
  {
    ...base("weather", "Weather"),
    summary:
      "Forecasts and alerts from the National Weather Service at api.weather.gov, with MET Norway for places outside the United States.",
    reaches:
      "Weather is not on this computer. When you ask, the place you name or its coordinates leave this computer and go to the National Weather Service at api.weather.gov, or to MET Norway at api.met.no for a place outside the United States. That service sees your address on the internet and the location you asked about. Nothing else about you or your conversation is sent.",
    held: "The only maintained weather server routes every place outside the United States to Open-Meteo, whose free tier excludes commercial products, and it cannot be pinned to api.weather.gov and MET Norway. This ships when it can be, or when a server that uses only those two exists.",
    docs: "https://www.weather.gov/documentation/services-web-api",
    requirement: NODE,
  },
  {
    ...base("mail", "Mail"),
    summary: "Search and send through the Mail app on this computer.",
    reaches:
      "Tovrin reads and can send messages through the Mail app on this computer. This tool sends nothing to your mail provider itself. Mail keeps fetching and sending through your accounts as it already does, and anything you ask Tovrin to send goes out through Mail under your account.",
    held: "Held until Mail's permission prompt has been tested on a real Mac. Gmail's own API will not be offered: every scope that reads mail is one Google restricts, and the workaround puts a Google Cloud project on your household.",
    requirement: NODE,
  },
  {
    ...base("home-assistant", "Home Assistant"),
    summary: "Asking about and controlling the devices you run through Home Assistant is not in this version of Tovrin.",
    reaches: "Nothing: Tovrin does not connect to Home Assistant.",
    held: "It cannot be turned on.",
    needs_url: true,
    needs_token: true,
    configured: true,
    url: HA_URL,
    has_token: true,
    proven_models: PROVEN,
  },
];

function preset(id: unknown): PresetRow {
  const row = presets.find((p) => p.id === id);
  if (!row) fail(`no preset called '${String(id)}'`);
  return row;
}

const WAITING: WaitingEntry = {
  name: "recipes",
  kind: "a program on this computer",
  runs: "npx -y @modelcontextprotocol/server-filesystem /Users/you/Tovrin/Recipes",
  settings: [],
  fingerprint: "fp-recipes-1",
};
/** The entry of mockToolWaiting, and whether it has been allowed. */
const recipes = switchOn("mockToolWaiting") ? { entry: WAITING, allowed: false } : null;

function servers(): ServerRow[] {
  const out: ServerRow[] = [];
  const ha = preset("home-assistant");
  if (ha.configured) out.push({ name: ha.id, endpoint: { transport: "http", url: ha.url ?? HA_URL }, disabled: ha.disabled });
  if (recipes) {
    const [command, ...args] = recipes.entry.runs.split(" ");
    out.push({ name: recipes.entry.name, endpoint: { transport: "stdio", command, args }, disabled: false });
  }
  return out.sort((a, b) => (a.name < b.name ? -1 : 1));
}

let standing: Allowed[] = [];

function allow(server: string, tool: string, routine: string | null): null {
  if (!standing.some((a) => a.server === server && a.tool === tool && a.routine === routine)) {
    standing.push({ server, tool, fingerprint: "fp-mock", routine });
  }
  return null;
}

function stop(server: unknown, tool: unknown, routine: string | null): null {
  standing = standing.filter((a) => !(a.server === server && a.tool === tool && a.routine === routine));
  return null;
}

// The demo cards' server and tool, so an "always" answer can be kept.
const requested = new Map<string, { server: string; tool: string }>();
void previewListen("tool-request", (e) => {
  const p = e.payload as { id?: unknown; server?: unknown; tool?: unknown } | null;
  if (typeof p?.id === "string" && typeof p.server === "string" && typeof p.tool === "string") {
    requested.set(p.id, { server: p.server, tool: p.tool });
  }
});

const resolve = previewBranch("resolve_tool_call");

addPreviewBranches({
  ...(resolve
    ? {
        resolve_tool_call: (args) => {
          const asked = requested.get(String(args.id ?? ""));
          const answered = resolve(args);
          if (answered === true && asked && args.choice === "always") allow(asked.server, asked.tool, null);
          return answered;
        },
      }
    : {}),
  tools_always: () => structuredClone(standing.filter((a) => a.routine === null)),
  tools_always_stop: (args) => stop(args.server, args.tool, null),
  routine_tools: (args) => structuredClone(standing.filter((a) => a.routine === args.id)),
  routine_tools_allow: (args) => allow(String(args.server), String(args.tool), String(args.id)),
  routine_tools_stop: (args) => stop(args.server, args.tool, String(args.id)),
  tools_low_risk: () => [],
  mcp_servers: () => servers(),
  mcp_waiting: () => (recipes && !recipes.allowed ? [structuredClone(recipes.entry)] : []),
  mcp_allow: (args) => {
    const name = String(args.name ?? "");
    if (!recipes || name !== recipes.entry.name) fail(`mcp.json has no tool named ${name} now.`);
    if (args.fingerprint !== recipes.entry.fingerprint) {
      fail(`${name} changed in mcp.json since this page showed it. Look at what it runs now, then allow it again.`);
    }
    recipes.allowed = true;
    return null;
  },
  console_tools: () =>
    demo.settings.mcp_enabled
      ? [
          {
            type: "function",
            function: {
              name: "files__read",
              description: "Read a file in your Tovrin folder.",
              parameters: { type: "object", properties: { path: { type: "string" } }, required: ["path"] },
            },
          },
        ]
      : null,
  preset_list: () => structuredClone(presets),
  preset_enable: async (args) => {
    const row = preset(args.id);
    if (row.needs_url) {
      const url = typeof args.url === "string" ? args.url.trim() : "";
      if (!/^https?:\/\/[^/\s]+/.test(url)) fail("Give the address of your Home Assistant, such as http://homeassistant.local:8123.");
      if (!row.has_token && !(typeof args.token === "string" && args.token.trim() !== "")) {
        fail("Paste a long-lived access token from Home Assistant.");
      }
      await sleep(700);
      fail("Home Assistant control is not in this version of Tovrin.");
    }
    if (row.held !== null) fail(`${row.title} is not available yet. ${row.held}`);
    return fail(`${row.title} has no entry to write`);
  },
  preset_disable: (args) => {
    const row = preset(args.id);
    if (row.configured) row.disabled = true;
    return structuredClone(row);
  },
  preset_forget: (args) => {
    const row = preset(args.id);
    Object.assign(row, { configured: false, disabled: false, url: null, has_token: false });
    standing = standing.filter((a) => a.server !== row.id);
    return structuredClone(row);
  },
  preset_check: async (args): Promise<PresetCheck> => {
    const row = preset(args.id);
    await sleep(500);
    if (!row.configured) fail(`${row.title} has no entry in mcp.json.`);
    return { summary: `${row.title} answered with 2 tools.`, tools: ["get_forecast", "get_alerts"], version: null, exposed: null, hint: null };
  },
});
