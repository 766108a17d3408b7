// The sidebar's footer: Getting started while it has steps left, then the household menu.
import { memo } from "react";
import { GettingStarted } from "./GettingStarted";
import { HouseholdMenu } from "./HouseholdMenu";

export const SidebarFooter = memo(function SidebarFooter() {
  return (
    <>
      <GettingStarted />
      <HouseholdMenu />
    </>
  );
});
