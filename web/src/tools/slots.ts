// Places on the Tools page that other parts of the page fill: each is empty
// until its owner registers a component for it.
//
// - "calendars": the Calendars section, between the waiting cards and the ready-made tools (calendar access)

import type { ComponentType } from "react";

export type ToolsSlotName = "calendars";

const slots = new Map<ToolsSlotName, ComponentType>();

export function registerToolsSlot(name: ToolsSlotName, component: ComponentType): void {
  slots.set(name, component);
}

export function toolsSlot(name: ToolsSlotName): ComponentType | undefined {
  return slots.get(name);
}
