// The network scan command, added to the command table.

import type {} from "../../lib/commands";
import type { LanRow } from "./merge";

declare module "../../lib/commands" {
  interface Commands {
    lan_scan: { args: Record<string, never>; result: LanRow[] };
  }
}
