// The house export commands the page adds to the command table.

import type {} from "../../lib/commands";

declare module "../../lib/commands" {
  interface Commands {
    export_house_page: { args: { payloadJson: string; rel: string }; result: string };
    save_house_export: { args: { kind: "png" | "mp4"; stem: string; data: string }; result: string };
    open_room_scanner_page: { args: Record<string, never>; result: null };
  }
}
