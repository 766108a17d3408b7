// Places on Workshop > Engine that other parts of the page fill: each is
// empty until its owner registers a component for it.
//
// - "memory": the computer's memory section after the page note (diagnostics)

import { createElement, type ComponentType } from "react";

export type EngineSlotName = "memory";

const slots = new Map<EngineSlotName, ComponentType>();

export function registerEngineSlot(name: EngineSlotName, component: ComponentType): void {
  slots.set(name, component);
}

/** Draws the component registered for a place; nothing while none is. */
export function EngineSlot(props: { name: EngineSlotName }) {
  const C = slots.get(props.name);
  return C ? createElement(C) : null;
}
