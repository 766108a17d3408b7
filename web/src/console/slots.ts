// Places on the Console that later parts of the page fill: each is empty
// until its owner registers a component for it.
//
// - "tool-approvals": the cards that ask the household before a tool call of
//   a Console prompt (tool servers); shown under the transcript

import type { ComponentType } from "react";

export type ConsoleSlotName = "tool-approvals";

const slots = new Map<ConsoleSlotName, ComponentType>();

export function registerConsoleSlot(name: ConsoleSlotName, component: ComponentType): void {
  slots.set(name, component);
}

export function consoleSlot(name: ConsoleSlotName): ComponentType | undefined {
  return slots.get(name);
}
