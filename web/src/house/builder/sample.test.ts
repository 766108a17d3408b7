import { expect, it } from "vitest";
import { previewCall } from "../../preview/backend";
import "../../preview/houseScan";
import { plan_from_scan, scan_summary, type RoomScan } from "./scan";

it("the preview's sample two-storey scan, turned 10°, reads as a tidy plan", async () => {
  const scan = (await previewCall("scan_read", { path: "x.json" })) as RoomScan;
  const { house, report } = plan_from_scan(scan);
  expect(scan_summary(report)).toBe("Found 10 rooms on 2 floors, 160 m² in all, with 6 doors and 5 windows.");
  expect(report.roomsPerFloor).toEqual([
    { floor: 0, name: "Ground floor", rooms: ["Living room and dining room", "Kitchen", "Bedroom", "Bathroom", "Hall"] },
    { floor: 1, name: "Upstairs", rooms: ["Bedroom", "Bedroom 2", "Bathroom", "Office", "Hall"] },
  ]);
  expect(house.stairs).toHaveLength(1);
  expect(report.unplaced).toBe(0);
});
