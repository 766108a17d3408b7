// The three pages. Each routes to the screen of the section chosen; screens
// that have not arrived yet show a plain placeholder. The pages take no
// props, so they re-render only when a context they read changes.

import { memo } from "react";
import { PageHeader, PlaceholderPage } from "../lib/frame";
import { HOUSEHOLD_SECTIONS, WORKSHOP_SECTIONS } from "../lib/navigation";
import { AppearancePage } from "../settings/appearance";
import { useNavigation, useShell } from "./context";
import { registerScreen, screenFor } from "./screens";
import "../engine/screens";
import "../help/screens";
import "../household/screens";

registerScreen("workshop", "appearance", AppearancePage);

export const ChatPage = memo(function ChatPage() {
  const { composerRef } = useShell();
  return (
    <div className="page-body chat-page">
      <PageHeader title="Chat" sub="Ask Tovrin anything about your household." />
      <div className="chat-empty">
        <p>Chats answered here stay on this computer.</p>
      </div>
      <div className="composer" data-message-box="">
        <label htmlFor="message-box" className="sr-only">
          Message
        </label>
        <textarea id="message-box" ref={composerRef} rows={2} placeholder="Message Tovrin" />
      </div>
    </div>
  );
});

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
