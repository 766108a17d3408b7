// Calendar access on the page: the Calendars section of the Tools page
// (its script fetched when the section is first drawn) and the calendar fine
// print under the chat's composer.
import { registerChatSlot } from "../chat/slots";
import { onDemand } from "../lib/lazy";
import { registerToolsSlot } from "../tools/slots";
import { CalendarLine } from "./CalendarLine";

const nothing = () => null;
const CalendarsSection = onDemand(() => import("./CalendarsSection").then((m) => m.CalendarsSection), nothing);

registerToolsSlot("calendars", CalendarsSection);
registerChatSlot("calendar-line", CalendarLine);
