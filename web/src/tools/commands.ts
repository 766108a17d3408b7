// The tool commands the page calls: answering an approval card, the Tools
// page's server list, waiting entries, tests and standing approvals, and the
// ready-made tool servers.

import type { Allowed, PresetCheck, PresetRow, ServerRow, ToolRow, WaitingEntry } from "./rules";

declare module "../lib/commands" {
  interface Commands {
    resolve_tool_call: { args: { id: string; choice: string }; result: boolean };
    preset_list: { args: NoArgs; result: PresetRow[] };
    preset_enable: { args: { id: string; url?: string; token?: string }; result: PresetRow };
    preset_disable: { args: { id: string }; result: PresetRow };
    preset_forget: { args: { id: string }; result: PresetRow };
    preset_check: { args: { id: string }; result: PresetCheck };
    mcp_servers: { args: NoArgs; result: ServerRow[] };
    mcp_waiting: { args: NoArgs; result: WaitingEntry[] };
    mcp_allow: { args: { name: string; fingerprint: string }; result: null };
    mcp_restart: { args: NoArgs; result: null };
    mcp_tools: { args: NoArgs; result: ToolRow[] };
    reveal_mcp_config: { args: NoArgs; result: null };
    tools_always: { args: NoArgs; result: Allowed[] };
    tools_always_stop: { args: { server: string; tool: string }; result: null };
  }
}

export {};
