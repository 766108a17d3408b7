// Puts the approval cards in their places: above the Chat page's composer
// (the chat's waiting requests) and under the Console's transcript (requests
// that belong to no chat run), the cards' script fetched ahead once such a
// place is drawn; and the Tools page in the Workshop, its script fetched when
// it is first opened.

import { useEffect, useState } from "react";
import { registerChatSlot } from "../lib/chatSlots";
import { registerConsoleSlot } from "../console/slots";
import { subscribe } from "../lib/bridge";
import { lazyScreen, onDemand } from "../lib/lazy";
import { registerScreen } from "../lib/screens";
import { addRequest, readToolRequest, removeRequest, type ToolRequest } from "./logic";
import "./tools.css";

const Cards = onDemand(() => import("./ApprovalCard").then((m) => m.ApprovalCards), () => null);

/**
 * The cards of the waiting requests; nothing while none waits. Their script
 * is fetched once the place is drawn: a request's step shows the moment it
 * arrives, and its card must show with it, not a script's fetch later (a
 * failed fetch is not kept, so the first card fetches again).
 */
function ApprovalCards(props: { requests: ToolRequest[] }) {
  useEffect(() => {
    Cards.load().catch(() => undefined);
  }, []);
  return props.requests.length === 0 ? null : <Cards requests={props.requests} />;
}

export function ConsoleToolCards() {
  const [requests, setRequests] = useState<ToolRequest[]>([]);
  useEffect(() => {
    const stops = [
      subscribe("tool-request", (p) => {
        const r = readToolRequest(p);
        if (r && r.run === null) setRequests((list) => addRequest(list, r));
      }),
      subscribe("tool-result", (p) => {
        const id = typeof p?.id === "string" ? p.id : "";
        setRequests((list) => removeRequest(list, id));
      }),
    ];
    return () => stops.forEach((s) => s());
  }, []);
  return <ApprovalCards requests={requests} />;
}

registerChatSlot("tool-approvals", ApprovalCards);
registerConsoleSlot("tool-approvals", ConsoleToolCards);
registerScreen("workshop", "tools", lazyScreen(() => import("./ToolsPage").then((m) => m.ToolsPage)));
