// The memory screens in Household and the Workshop, and the Chat page's
// memory places: the Remember card, the Remember this sheet and the
// Looked up when needed sheet.
import { registerChatSlot } from "../chat/slots";
import { registerScreen } from "../lib/screens";
import { MemoryFilesPage } from "./MemoryFiles";
import { MemoryPage } from "./MemoryPage";
import { MoveInPage } from "./MoveIn";
import { RememberCard } from "./RememberCard";
import { LookedUpSheet, RememberThisSheet } from "./sheets";

registerScreen("household", "memory", MemoryPage);
registerScreen("workshop", "memory", MemoryFilesPage);
registerScreen("workshop", "movein", MoveInPage);
registerChatSlot("memory-proposal", RememberCard);
registerChatSlot("memory-sheet", LookedUpSheet);
registerChatSlot("remember-sheet", RememberThisSheet);
