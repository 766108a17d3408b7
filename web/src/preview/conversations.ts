// Preview branches for the stored chats: three demo conversations, the
// list, search by title, save, rename, delete and restore.

import { addPreviewBranches, fail } from "./backend";

interface DemoConversation {
  id: string;
  title: string;
  agent_id: string | null;
  updated_ms: number;
  messages: unknown[];
}

const HOUR = 3_600_000;
const loadedAt = Date.now();

function gardenChat(): unknown[] {
  const out: unknown[] = [];
  for (let n = 1; n <= 20; n++) {
    out.push({ role: "user", content: `Question ${n}: what should go in garden bed ${n}?` });
    out.push({
      role: "assistant",
      content: `Bed ${n} suits herbs this season. Water it in the morning.`,
      stats: { tokens: 48, ms: 2100, firstTokenMs: 300, cancelled: false, model: null, source: null, readCalendar: false, readUntrusted: false, cutFiles: [], cutChars: null, asked: null, rememberId: null },
    });
  }
  return out;
}

function hello(): unknown[] {
  return [
    { role: "user", content: "Hello" },
    { role: "assistant", content: "Hello! This is a demo chat of the browser preview.", stats: { tokens: 9, ms: 800, firstTokenMs: 120, cancelled: false, model: null, source: null, readCalendar: false, readUntrusted: false, cutFiles: [], cutChars: null, asked: null, rememberId: null } },
  ];
}

const chats: DemoConversation[] = [
  { id: "c1", title: "Dinner ideas for the week", agent_id: "home-chef", updated_ms: loadedAt - HOUR, messages: hello() },
  { id: "c2", title: "When is bin day?", agent_id: null, updated_ms: loadedAt - 26 * HOUR, messages: hello() },
  { id: "c3", title: "Planning the garden beds", agent_id: null, updated_ms: loadedAt - 72 * HOUR, messages: gardenChat() },
];

const row = (c: DemoConversation) => ({ id: c.id, title: c.title, agent_id: c.agent_id, updated_ms: c.updated_ms });
const sortChats = () => chats.sort((a, b) => b.updated_ms - a.updated_ms);
const find = (id: unknown) => chats.find((c) => c.id === id);
const firstLine = (t: string) => (t.split("\n")[0] ?? "").slice(0, 80);

addPreviewBranches({
  list_conversations: () => chats.map(row),
  load_conversation: (args) => {
    const c = find(args.id);
    if (!c) return { id: String(args.id ?? ""), title: "", agent_id: null, updated_ms: loadedAt, messages: hello() };
    return { ...row(c), messages: structuredClone(c.messages) };
  },
  search_conversations: (args) => {
    const q = String(args.query ?? "").trim().toLowerCase();
    if (q === "") return { hits: [], total: 0 };
    const hits = chats.filter((c) => c.title.toLowerCase().includes(q)).map((c) => ({ ...row(c), snippet: "", hits: 1, in_title: true }));
    return { hits: Number(args.offset ?? 0) > 0 ? [] : hits, total: hits.length };
  },
  save_conversation: (args) => {
    const messages = Array.isArray(args.messages) ? structuredClone(args.messages) : [];
    const existing = typeof args.id === "string" ? find(args.id) : undefined;
    if (existing) {
      existing.updated_ms = Date.now();
      existing.messages = messages;
      existing.title = firstLine(String(args.title ?? existing.title));
      sortChats();
      return row(existing);
    }
    const c: DemoConversation = {
      id: `c${Date.now()}`,
      title: firstLine(String(args.title ?? "")),
      agent_id: typeof args.agentId === "string" ? args.agentId : null,
      updated_ms: Date.now(),
      messages,
    };
    while (find(c.id)) c.id = `c${Number(c.id.slice(1)) + 1}`;
    chats.unshift(c);
    return row(c);
  },
  rename_conversation: (args) => {
    const c = find(args.id);
    if (!c) fail("no conversation with that id");
    c.title = firstLine(String(args.title ?? "").trim());
    return row(c);
  },
  delete_conversation: (args) => {
    const at = chats.findIndex((c) => c.id === args.id);
    if (at < 0) fail("no conversation with that id");
    chats.splice(at, 1);
    return null;
  },
  restore_conversation: (args) => {
    const c = args.conversation as DemoConversation | undefined;
    if (!c || typeof c.id !== "string") fail("no conversation to bring back");
    if (find(c.id)) fail("a chat with that id is already there");
    chats.push(structuredClone(c));
    sortChats();
    return null;
  },
});
