// The backend commands the house builder and the scan import call.

import type {} from "../../lib/commands";
import type { RoomScan } from "./scan";

declare module "../../lib/commands" {
  interface Commands {
    scan_read: { args: { path: string }; result: RoomScan };
    open_room_scanner_page: { args: Record<string, never>; result: null };
  }
}
