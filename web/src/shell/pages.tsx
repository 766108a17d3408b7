// The Household and Workshop pages (the Chat page is the chat screen's own),
// fetched with the screens they register the first time one is opened. Each
// routes to the screen of the section chosen; a section without a screen
// shows a plain placeholder. The pages take no props, so they re-render only
// when a context they read changes. The screens whose folders also fill
// places on the first screen register from the page root.

import { memo } from "react";
import { PlaceholderPage } from "../lib/frame";
import { HOUSEHOLD_SECTIONS, WORKSHOP_SECTIONS } from "../lib/navigation";
import { useNavigation } from "../lib/context";
import { lazyScreen } from "../lib/lazy";
import { registerScreen, screenFor } from "../lib/screens";
import "../analytics/screens";
import "../console/screens";
import "../models/screens";
import "../engine/screens";
import "../filing/screens";
import "../files/screens";
import "../help/screens";
import "../house/screens";
import "../house/devices/screens";
import "../network/screens";
import "../staff/screens";
import "../routines/screens";

registerScreen("workshop", "appearance", lazyScreen(() => import("../settings/appearance").then((m) => m.AppearancePage)));

export const HouseholdPage = memo(function HouseholdPage() {
  const { householdSection } = useNavigation();
  const section = HOUSEHOLD_SECTIONS.find((s) => s.id === householdSection);
  if (!section) return null;
  const Screen = screenFor("household", section.id);
  return Screen ? <Screen /> : <PlaceholderPage key={section.id} title={section.label} />;
});

export const WorkshopPage = memo(function WorkshopPage() {
  const { workshopSection } = useNavigation();
  const section = WORKSHOP_SECTIONS.find((s) => s.id === workshopSection);
  if (!section) return null;
  const Screen = screenFor("workshop", section.id);
  return Screen ? <Screen /> : <PlaceholderPage key={section.id} title={section.label} />;
});
