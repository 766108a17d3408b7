// Places on the Chat page that later parts of the page fill: each is empty
// until its owner registers a component for it.
//
// - "tool-approvals": the cards that ask the household before a tool call, given the
//   chat's waiting requests as `requests` (tool servers)
// - "memory-proposal": the proposal card under an answer with a proposal id (memory)
// - "memory-sheet": the "Memory…" button's sheet; without it the button is hidden (memory)
// - "remember-sheet": the Remember this sheet a message's Remember link opens (memory)
// - "draft-staff": the draft staff member card under a Builder answer (staff members)
// - "recipe-save": the save buttons of the home chef's recipe and pantry blocks (worked answers)
// - "calendar-line": the calendar line under the composer (calendar access)
// - "model-choice": the model choice under the composer (models)
// - "hero-beta": the hero's beta-report sentence (beta reports)

import { createElement, type ComponentType } from "react";

export type ChatSlotName =
  | "tool-approvals"
  | "memory-proposal"
  | "memory-sheet"
  | "remember-sheet"
  | "draft-staff"
  | "recipe-save"
  | "calendar-line"
  | "model-choice"
  | "hero-beta";

// eslint-disable-next-line @typescript-eslint/no-explicit-any
const slots = new Map<ChatSlotName, ComponentType<any>>();

// eslint-disable-next-line @typescript-eslint/no-explicit-any
export function registerChatSlot(name: ChatSlotName, component: ComponentType<any>): void {
  slots.set(name, component);
}

// eslint-disable-next-line @typescript-eslint/no-explicit-any
export function chatSlot(name: ChatSlotName): ComponentType<any> | undefined {
  return slots.get(name);
}

/** Draws the component registered for a place, with the other props; nothing while none is. */
export function Slot(props: { name: ChatSlotName; [key: string]: unknown }) {
  const C = chatSlot(props.name);
  return C ? createElement(C, props) : null;
}

/** Saves a Remember this sheet's text; answers null when saved, else the reason. */
export type RememberSaver = (text: string) => Promise<string | null>;
let rememberSaver: RememberSaver | null = null;

/** Memory brings the saving behind the Remember this sheet; without it the Remember action is hidden. */
export function registerRememberSaver(fn: RememberSaver | null): void {
  rememberSaver = fn;
}

export function currentRememberSaver(): RememberSaver | null {
  return rememberSaver;
}
