// The sidebar's footer: Getting started while it has steps left, the update
// card while an update downloads, waits or failed, the engine status row,
// then the household menu.
import { memo } from "react";
import { EngineStatusRow } from "../engine/StatusRow";
import { GettingStarted } from "./GettingStarted";
import { HouseholdMenu } from "./HouseholdMenu";
import { UpdateCard } from "../updates/UpdateCard";

export const SidebarFooter = memo(function SidebarFooter() {
  return (
    <>
      <GettingStarted />
      <UpdateCard />
      <EngineStatusRow />
      <HouseholdMenu />
    </>
  );
});
