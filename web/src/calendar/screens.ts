// Calendar access on the page: the Calendars section of the Tools page
// and the calendar fine print under the chat's composer, each with a script
// of its own fetched when first drawn.
import { registerChatSlot } from "../lib/chatSlots";
import { onDemand } from "../lib/lazy";
import { registerToolsSlot } from "../tools/slots";

const nothing = () => null;
const CalendarLine = onDemand(() => import("./CalendarLine").then((m) => m.CalendarLine), nothing);
const CalendarsSection = onDemand(() => import("./CalendarsSection").then((m) => m.CalendarsSection), nothing);

registerToolsSlot("calendars", CalendarsSection);
registerChatSlot("calendar-line", CalendarLine);
