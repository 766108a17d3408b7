// The routine commands the page calls: a routine's run history, and the tools
// a routine may use while nobody is at the page.

import type { RunRecord } from "./logic";

/** A tool of a tool server, as the routine-tool commands name it. */
export type ToolRow = { server: string; tool: string; [key: string]: unknown };

declare module "../lib/commands" {
  interface Commands {
    routine_history: { args: { id: string; limit?: number }; result: RunRecord[] };
    tools_low_risk: { args: NoArgs; result: ToolRow[] };
    routine_tools: { args: { id: string }; result: ToolRow[] };
    routine_tools_allow: { args: { id: string; server: string; tool: string }; result: null };
    routine_tools_stop: { args: { id: string; server: string; tool: string }; result: null };
  }
}
