// The tool-call commands the page calls: answering an approval card, and the
// ready-made tool servers' titles.

declare module "../lib/commands" {
  interface Commands {
    resolve_tool_call: { args: { id: string; choice: string }; result: boolean };
    preset_list: { args: NoArgs; result: { id: string; title: string; [key: string]: unknown }[] };
  }
}

export {};
