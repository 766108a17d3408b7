// Preview branches for the house exports: the house page (after a moment's
// writing), pictures and clips, and the room scanner's store page.

import { addPreviewBranches, sleep } from "./backend";

const ROOT = "/Users/you/Tovrin";

addPreviewBranches({
  export_house_page: async (args) => {
    await sleep(400);
    return `${ROOT}/${String(args.rel ?? "")}`;
  },
  save_house_export: (args) => `${ROOT}/Exports/${String(args.stem ?? "")}.${String(args.kind ?? "")}`,
  open_room_scanner_page: () => null,
});
