// The memory screens in Household and the Workshop, and the Chat page's
// memory places: the Remember card, the Remember this sheet and the
// Looked up when needed sheet.
import { registerChatSlot } from "../lib/chatSlots";
import { lazyScreen, onDemand } from "../lib/lazy";
import { registerScreen } from "../lib/screens";

const sheets = () => import("./sheets");
const nothing = () => null;

registerScreen("household", "memory", lazyScreen(() => import("./MemoryPage").then((m) => m.MemoryPage)));
registerScreen("workshop", "memory", lazyScreen(() => import("./MemoryFiles").then((m) => m.MemoryFilesPage)));
registerScreen("workshop", "movein", lazyScreen(() => import("./MoveIn").then((m) => m.MoveInPage)));
registerChatSlot("memory-proposal", onDemand(() => import("./RememberCard").then((m) => m.RememberCard), nothing));
registerChatSlot("memory-sheet", onDemand(() => sheets().then((m) => m.LookedUpSheet), nothing));
registerChatSlot("remember-sheet", onDemand(() => sheets().then((m) => m.RememberThisSheet), nothing));
