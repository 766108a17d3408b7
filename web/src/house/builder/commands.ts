// The backend commands the house builder and the scan import call.

import type {} from "../../lib/commands";
// open_room_scanner_page is declared with the house exports.
import "../export/exportCommands";
import type { RoomScan } from "./scan";

declare module "../../lib/commands" {
  interface Commands {
    scan_read: { args: { path: string }; result: RoomScan };
  }
}
