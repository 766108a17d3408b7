// Places on the file screens that other parts of the page fill: each is
// empty until its owner registers a component for it.
//
// - "house-export": the house page export block at the top of Artifacts (house map)

import type { ComponentType } from "react";

export type FilesSlotName = "house-export";

const slots = new Map<FilesSlotName, ComponentType>();

export function registerFilesSlot(name: FilesSlotName, component: ComponentType): void {
  slots.set(name, component);
}

export function filesSlot(name: FilesSlotName): ComponentType | undefined {
  return slots.get(name);
}
