// The preview's demo chat turn and its streamed reply.

import type { ChatMessage, ChatReply, ChatStep } from "../lib/types";
import { addPreviewBranches, emit, fail, sleep, switchOn } from "./backend";
import { demo } from "./state";

const PREVIEW_REPLY = "This is the browser preview. The real model answers inside the app.";
const REMEMBER_REPLY = "Got it. Press Remember It to keep that, or decide later in Household > Memory.";

/** Proposals made by the demo remember answer; the memory screens read them. */
export type DemoPlace = "House" | "Memory" | "Setup" | { Folder: string };
export interface DemoProposal {
  id: string;
  text: string;
  destination: DemoPlace;
  supersedes: string[];
  valid_on: string | null;
  reason: string | null;
  made_ms: number;
  which: string[];
  which_in: DemoPlace[];
  health: boolean;
}
export const demoProposals: DemoProposal[] = [];

let otherCounter = 0;
let factCounter = 0;
let promptTokens = 0;
const failedOnce = new Set<string>();

/** Demo tool requests waiting for `resolve_tool_call`, by request id. */
export const waitingTools = new Map<string, (choice: string) => void>();
let toolCounter = 0;

export function resolveDemoTool(id: string, choice: string | undefined): boolean {
  const waiter = waitingTools.get(id);
  if (!waiter) return false;
  waitingTools.delete(id);
  waiter(choice ?? "deny");
  return true;
}

/** Pieces of a text: each run of non-blank characters with the blanks after it. */
export function replyPieces(text: string): string[] {
  const pieces = text.match(/\S+\s*/g);
  if (!pieces) return [text];
  const lead = text.match(/^\s+/);
  if (lead) pieces[0] = lead[0] + pieces[0];
  return pieces;
}

export async function streamDemoReply(text: string, run: string | null): Promise<{ text: string; cancelled: boolean }> {
  demo.cancelFlag = false;
  if (switchOn("mockSlowReply")) await sleep(600_000);
  const pieces = replyPieces(text);
  const k = Math.min(pieces.length, 24);
  const batch = Math.ceil(pieces.length / k);
  let sent = "";
  for (let at = 0; at < pieces.length; at += batch) {
    if (demo.cancelFlag) {
      demo.cancelFlag = false;
      return { text: sent, cancelled: true };
    }
    for (const piece of pieces.slice(at, at + batch)) {
      emit("chat-token", { run, text: piece });
      sent += piece;
    }
    await sleep(300 / k);
  }
  return { text, cancelled: false };
}

function messageText(message: ChatMessage | undefined): string {
  if (!message) return "";
  if (typeof message.content === "string") return message.content;
  return message.content
    .filter((part) => typeof part.text === "string")
    .map((part) => part.text as string)
    .join(" ");
}

function newestUser(messages: ChatMessage[]): ChatMessage | undefined {
  for (let i = messages.length - 1; i >= 0; i--) if (messages[i]!.role === "user") return messages[i];
  return undefined;
}

function wordCount(text: string): number {
  return text.split(/\s+/).filter(Boolean).length;
}

function emptyReply(reply: string): ChatReply {
  return {
    reply,
    reasoning: "",
    tokens: 0,
    ms: 0,
    first_token_ms: null,
    cancelled: false,
    prompt_tokens: null,
    completion_tokens: null,
    tools: [],
    steps: [],
    cut_files: [],
    cut_chars: null,
    source: null,
    asked_staff: null,
    remember_id: null,
    read_calendar: false,
    read_untrusted: false,
  };
}

function modelReply(reply: string, cancelled = false): ChatReply {
  promptTokens = Math.min(4096, promptTokens + 420);
  const words = wordCount(reply);
  return {
    ...emptyReply(reply),
    tokens: words,
    completion_tokens: words,
    ms: 300,
    first_token_ms: 80,
    prompt_tokens: promptTokens,
    cancelled,
  };
}

const REMEMBER = /^(?:please remember that|remember that)[\s:,]+(\S[\s\S]*)$/i;
const HOUSE_WORDS = /allerg|prefer|lives here|live here|never|always|eat|dog|bins?\b/i;

function rememberRequest(message: ChatMessage | undefined): string | null {
  if (!message || typeof message.content !== "string") return null;
  if (/\n\s*\n\[Attached file: /.test(message.content)) return null;
  const m = REMEMBER.exec(message.content.trim());
  return m ? m[1]!.trim() : null;
}

function fixedQuestion(question: string): string {
  return question.trim().toLowerCase().replace(/[?.]$/, "").trim();
}

const SAMPLE_MARKDOWN = [
  "Here is a small sample with code and a table.",
  "",
  "```python",
  "def water(bed):",
  '    return f"Water {bed} before 9am"',
  "```",
  "",
  "```bash",
  "ls ~/Tovrin/Garden",
  "```",
  "",
  "| Bed | Planted | Next job |",
  "| --- | --- | --- |",
  "| North | Tomatoes | Stake them |",
  "| South | Herbs | Trim the basil |",
].join("\n");

// The house builder's demo answers: a drawn bungalow, and edits for a described change.
const DEMO_HOUSE = {
  name: "My home",
  style: "single",
  floors: 1,
  rooms: [
    { id: "living", name: "Living room", kind: "living", x: 2, y: 3, w: 6, h: 4, floor: 0 },
    { id: "kitchen", name: "Kitchen", kind: "kitchen", x: 8, y: 3, w: 4, h: 4, floor: 0 },
    { id: "bedroom", name: "Bedroom", kind: "bedroom", x: 2, y: 7, w: 4, h: 3, floor: 0 },
    { id: "bedroom-2", name: "Bedroom 2", kind: "bedroom", x: 6, y: 7, w: 4, h: 3, floor: 0 },
    { id: "bathroom", name: "Bathroom", kind: "bathroom", x: 10, y: 7, w: 3, h: 3, floor: 0 },
  ],
  devices: [],
  staff: [],
};

function builderReply(prompt: string): string | null {
  if (prompt.startsWith("You change a home that is already drawn")) {
    const asked = /THE CHANGE THE HOUSEHOLD ASKED FOR: (.*)/.exec(prompt)?.[1] ?? "";
    const rooms = [...prompt.matchAll(/^- ([^:]+): "([^"]*)", (\w+)/gm)].map((m) => ({ id: m[1], name: m[2], kind: m[3] }));
    const kitchen = rooms.find((r) => r.kind === "kitchen") ?? rooms[0];
    const changes: object[] = [];
    if (/\btake the deck away\b/i.test(asked)) {
      const deck = rooms.find((r) => r.kind === "deck");
      if (deck) changes.push({ change: "remove", room: deck.id });
      if (kitchen) changes.push({ change: "rename", room: kitchen.id, name: "galley" });
    } else if (/\bdeck\b/i.test(asked) && kitchen) changes.push({ change: "add", name: "deck", kind: "patio", next_to: kitchen.id, side: "n", w: 4, h: 3 });
    if (/\broof\b/i.test(asked)) changes.push({ change: "roof", roof: "rooftop patio" });
    if (!changes.length && rooms[0]) changes.push({ change: "rename", room: rooms[0].id, name: "Den" });
    return "Here are the changes:\n" + JSON.stringify({ changes }, null, 1);
  }
  if (prompt.startsWith("You convert a description of a home")) {
    if (/\bnothing\b/i.test(/DESCRIPTION:\n([\s\S]*?)\n\nReply with/.exec(prompt)?.[1] ?? "")) return "I am not sure what to draw from that. Could you say which rooms the home has?";
    return "Here is your home:\n```json\n" + JSON.stringify(DEMO_HOUSE, null, 1) + "\n```";
  }
  return null;
}

function chosenReply(question: string, prompt: string): string {
  const house = builderReply(prompt);
  if (house !== null) return house;
  if (/\b(code|script|python|bash|shell|table)\b/i.test(question)) return SAMPLE_MARKDOWN;
  if (/long reply/i.test(question)) {
    const lines = Array.from({ length: 24 }, (_, i) => `${i + 1}. Sentence number ${i + 1} of the long demo reply.`);
    return lines.join("\n") + "\n\nThat is the end of the long reply.";
  }
  return PREVIEW_REPLY;
}

async function toolTurn(run: string, server: string, tool: string, args: object, action: string, choices: string[], waitMs: number): Promise<ChatReply> {
  await sleep(60);
  const id = `mock-tool-${++toolCounter}`;
  const choice = await new Promise<string>((resolve) => {
    waitingTools.set(id, resolve);
    emit("tool-request", { id, server, tool, arguments: args, action, choices, run, staff: null, reads: false });
  });
  if (choice === "deny") {
    emit("tool-result", { id, run, server, tool, ok: false, result: "The user declined this tool call." });
    const reply = "Nothing was changed.";
    await streamDemoReply(reply, run);
    return modelReply(reply);
  }
  emit("tool-start", { id, server, tool, arguments: args, action, choices: [], run, staff: null, reads: false });
  await sleep(waitMs);
  const result: Record<string, unknown> = { id, run, server, tool, ok: true, result: "Done." };
  if (tool === "write_file") result.put_back = "mock-copy-1";
  emit("tool-result", result);
  const reply = tool === "write_file" ? "Saved the soup recipe to your Recipes folder." : `${action}. Done.`;
  await streamDemoReply(reply, run);
  return { ...modelReply(reply), tools: [{ server, tool, arguments: args, ok: true, put_back: result.put_back ?? null }] };
}

type TurnKind = "chat" | "agent_chat" | "chat_raw";

export async function demoChatTurn(kind: TurnKind, args: Record<string, unknown>): Promise<ChatReply> {
  const messages = (Array.isArray(args.messages) ? args.messages : []) as ChatMessage[];
  const user = newestUser(messages);
  const question = messageText(user);
  const runArg = typeof args.run === "string" ? args.run : null;
  const staffList = Array.isArray(args.staff) ? (args.staff as string[]) : [];
  const agentId = typeof args.agentId === "string" ? args.agentId : null;

  if (kind !== "chat_raw") {
    const fact = rememberRequest(user);
    if (fact !== null) {
      const id = `mock-fact-${++factCounter}`;
      const proposal: DemoProposal = {
        id,
        text: fact,
        destination: HOUSE_WORDS.test(fact) ? "House" : { Folder: "Property" },
        supersedes: /^bin day/i.test(fact) ? ["- [2026-09-01] The bins go out on Tuesday night."] : [],
        valid_on: null,
        reason: null,
        made_ms: Date.now(),
        which: [],
        which_in: [],
        health: false,
      };
      demoProposals.push(proposal);
      await streamDemoReply(REMEMBER_REPLY, runArg);
      return { ...emptyReply(REMEMBER_REPLY), source: "app", remember_id: id };
    }
  }

  const run = runArg ?? `other-${++otherCounter}`;
  demo.queue.push({ run, staff: agentId, routine: null });
  emit("engine-queue", { runs: structuredClone(demo.queue), slots: 1 });
  demo.inFlight += 1;
  try {
    if (kind === "chat" && staffList.includes("property-records") && /\bmortgage\b/i.test(question)) {
      const steps: ChatStep[] = [];
      const step = (key: string, state: string, text: string) => {
        const s = { key, state, text, run, staff: "property-records" };
        emit("chat-step", s);
        if (state === "done") steps.push(s);
      };
      step("ask", "running", "Asking Property Records");
      step("files", "running", "Looking in Property Records' files");
      await sleep(200);
      step("files", "done", "Read 2 passages from 1 file");
      const reply = "Your mortgage rate is fixed at 4.1% until 2029, according to Mortgage-Agreement.pdf.";
      await streamDemoReply(reply, run);
      step("ask", "done", "Asked Property Records");
      return { ...modelReply(reply), steps, asked_staff: "property-records", read_untrusted: true };
    }

    if (/fail once/i.test(question) && !failedOnce.has(question)) {
      failedOnce.add(question);
      await sleep(120);
      fail("The AI stopped answering.");
    }

    const fixed = fixedQuestion(question);
    const appLines: Record<string, string> = {
      "is the garage open": "Do you mean the garage door? Say yes and I'll check it.",
      yes: "The garage door is closed.",
      "turn off the light": "Which light should I turn off: Kitchen Light or Hall Light?",
    };
    if (appLines[fixed]) {
      const reply = appLines[fixed]!;
      if (kind === "chat_raw") return emptyReply(reply);
      await streamDemoReply(reply, run);
      return emptyReply(reply);
    }
    if (fixed === "are we free saturday" || fixed === "what is on my calendar tomorrow") {
      const reply =
        fixed === "are we free saturday"
          ? "Saturday has one event: Soccer practice, 9:00 to 10:30. The rest of the day is free."
          : "Tomorrow: Dentist at 10:00 and Book club at 19:30.";
      if (kind !== "chat_raw") await streamDemoReply(reply, run);
      return { ...modelReply(reply), source: "calendar", read_calendar: true };
    }
    if (/^add .+ to my calendar$/.test(fixed)) {
      const reply =
        "Nothing was changed. Tovrin can only read your calendars, so it cannot add, change or delete an event. Use the Calendar app for that.";
      if (kind !== "chat_raw") await streamDemoReply(reply, run);
      return { ...emptyReply(reply), source: "app" };
    }
    if (/water bill/i.test(question)) {
      const reply = "The water bill is $48.20, due on the 14th. See [Water-Bill.pdf](Receipts/Utilities/Water-Bill.pdf).";
      if (kind !== "chat_raw") await streamDemoReply(reply, run);
      return { ...modelReply(reply), read_untrusted: true };
    }
    if (/needs? paying this week/i.test(question)) {
      const reply = "One thing: the car insurance renews on Friday. See [Insurance](Property/Insurance).";
      if (kind !== "chat_raw") await streamDemoReply(reply, run);
      return { ...modelReply(reply), read_calendar: true };
    }

    if (kind !== "chat_raw") {
      const lights = /^turn (on|off) the kitchen lights$/.exec(fixed);
      if (lights) {
        const on = lights[1] === "on";
        return await toolTurn(run, "home-assistant", on ? "intent__HassTurnOn" : "intent__HassTurnOff",
          { name: "Kitchen Lights" }, `Home Assistant: turn ${on ? "on" : "off"} Kitchen Lights`, ["once", "deny"], 700);
      }
      if (fixed === "save the soup recipe") {
        return await toolTurn(run, "files", "write_file", { path: "~/Tovrin/Recipes/Soup.md" },
          "Write ~/Tovrin/Recipes/Soup.md", ["once", "chat", "always", "deny"], 200);
      }
    }

    const prompt = messages.map(messageText).join("\n");
    const reply = chosenReply(question, prompt);
    // A raw turn has no run of its own: its text streams with run null, and
    // so does the house builder's chat turn, sent without one.
    const streamed = await streamDemoReply(reply, kind === "chat_raw" || (runArg === null && builderReply(prompt) !== null) ? null : run);
    return modelReply(streamed.text, streamed.cancelled);
  } finally {
    demo.inFlight -= 1;
    demo.queue = demo.queue.filter((q) => q.run !== run);
    emit("engine-queue", { runs: structuredClone(demo.queue), slots: 1 });
  }
}

addPreviewBranches({
  chat: (args) => demoChatTurn("chat", args),
  resolve_tool_call: (args) => resolveDemoTool(String(args.id ?? ""), typeof args.choice === "string" ? args.choice : undefined),
  agent_chat: (args) => demoChatTurn("agent_chat", args),
  chat_raw: (args) => demoChatTurn("chat_raw", args),
});
