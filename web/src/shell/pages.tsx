// The three pages. Each routes to the screen of the section chosen; screens
// that have not arrived yet show a plain placeholder.

import { HOUSEHOLD_SECTIONS, WORKSHOP_SECTIONS } from "../lib/navigation";
import { AppearancePage } from "./appearance";
import { usePage } from "./context";
import { PageHeader, PlaceholderPage } from "./frame";
import { registerScreen, screenFor } from "./screens";

registerScreen("workshop", "appearance", AppearancePage);

export function ChatPage() {
  const ctx = usePage();
  return (
    <div className="page-body chat-page">
      <PageHeader title="Chat" sub="Ask Tovrin anything about your household." />
      <div className="chat-empty">
        <p>Chats answered here stay on this Mac.</p>
      </div>
      <div className="composer" data-message-box="">
        <label htmlFor="message-box" className="sr-only">
          Message
        </label>
        <textarea id="message-box" ref={ctx.composerRef} rows={2} placeholder="Message Tovrin" />
      </div>
    </div>
  );
}

export function HouseholdPage() {
  const ctx = usePage();
  const section = HOUSEHOLD_SECTIONS.find((s) => s.id === ctx.householdSection);
  if (!section) return null;
  const Screen = screenFor("household", section.id);
  return Screen ? <Screen /> : <PlaceholderPage key={section.id} title={section.label} />;
}

export function WorkshopPage() {
  const ctx = usePage();
  const section = WORKSHOP_SECTIONS.find((s) => s.id === ctx.workshopSection);
  if (!section) return null;
  const Screen = screenFor("workshop", section.id);
  return Screen ? <Screen /> : <PlaceholderPage key={section.id} title={section.label} />;
}
