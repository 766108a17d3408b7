// The sidebar's footer: Getting started while it has steps left, the engine status row, then the household menu.
import { memo } from "react";
import { EngineStatusRow } from "../engine/StatusRow";
import { GettingStarted } from "./GettingStarted";
import { HouseholdMenu } from "./HouseholdMenu";

export const SidebarFooter = memo(function SidebarFooter() {
  return (
    <>
      <GettingStarted />
      <EngineStatusRow />
      <HouseholdMenu />
    </>
  );
});
