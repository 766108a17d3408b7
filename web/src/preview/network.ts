// Preview branches for the network activity command.

import type { NetActivity } from "../network/logic";
import { addPreviewBranches } from "./backend";
import { demo } from "./state";

const started = Date.now() - 40 * 60_000;
const REQUESTS: [string, string, number][] = [
  ["Model catalog", "https://huggingface.co/api/models?author=tovrin", 18_400],
  ["Update check", "https://updates.tovrin.app/beta/latest.json", 612],
  ["Model download", "https://huggingface.co/tovrin/qwen3-4b/resolve/main/model.gguf", 2_497_000_000],
  ["Tool server", "https://tools.example.net/mcp", 3_200],
  ["Update check", "https://updates.tovrin.app/beta/latest.json", 0],
  ["Beta report", "https://reports.tovrin.app/beta", 1_480],
  ["Model catalog", "https://huggingface.co/api/models?author=tovrin", 18_400],
  ["Tool server", "https://tools.example.net/mcp", 2_900],
  ["Update check", "https://updates.tovrin.app/beta/latest.json", 640],
];

addPreviewBranches({
  net_activity: (): NetActivity => ({
    events: REQUESTS.map(([purpose, url, bytes], i) => ({ timestamp_ms: started + i * 4 * 60_000, url, purpose, bytes })),
    sockets: [
      { process: "tovrin-desktop", connection: "127.0.0.1:1420 (listening)" },
      { process: "llama-server", connection: "127.0.0.1:51234 (listening)" },
    ],
    engine_pid: 4242,
    engine_port: 51234,
    lan_enabled: demo.settings.lan_enabled,
    local_ip: demo.settings.lan_enabled ? "192.168.1.24" : null,
  }),
});
