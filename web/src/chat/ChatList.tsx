// The sidebar's chat section: the chat list with delete buttons, or the
// search results while the chat search box holds text.

import { memo, useEffect, useRef } from "react";
import { onDemand } from "../lib/lazy";
import { WindowedList } from "../lib/windowedPart";
import { useChat } from "./context";

/** About the height of one row of the chat list, in pixels. */
export const CHAT_ROW_PX = 32;

// The search results come with the Chat page's lesser parts, fetched ahead
// once the list is drawn.
const SearchHits = onDemand(() => import("./pageParts").then((m) => m.SearchHits), () => null);

export const ChatList = memo(function ChatList() {
  const chat = useChat();
  const query = chat.search.trim();
  useEffect(() => void SearchHits.load().catch(() => undefined), []);
  if (query !== "") return <SearchHits query={query} />;
  if (chat.rows.length === 0) return null;
  return <ChatRows />;
});

function ChatRows() {
  const chat = useChat();
  const list = useRef<HTMLUListElement | null>(null);
  return (
    <div className="chat-list" data-chat-list="">
      <h2 className="group-heading">Chats</h2>
      <WindowedList list={list} count={chat.rows.length} estimate={CHAT_ROW_PX}>
        {(w) => (
          <ul ref={list} style={w.style}>
            {chat.rows.slice(w.first, w.end).map((c, i) => {
              const title = c.title || "Untitled";
              return (
                <li key={c.id} className={c.id === chat.chatId ? "current" : undefined} data-chat-row={c.id} data-index={w.first + i}>
                  <button type="button" className="chat-open" aria-current={c.id === chat.chatId ? "true" : undefined} onClick={() => chat.openChat(c.id)}>
                    <span className="chat-title">{title}</span>
                  </button>
                  {chat.waitingIn[c.id] ? <WaitingCount count={chat.waitingIn[c.id]!} /> : null}
                  <button
                    type="button"
                    className="icon-button chat-delete"
                    title="Delete chat"
                    aria-label={`Delete chat: ${title}`}
                    onClick={() => chat.deleteChat(c.id, true)}
                  >
                    ×
                  </button>
                </li>
              );
            })}
          </ul>
        )}
      </WindowedList>
    </div>
  );
}

/** The calls waiting for the household's OK in a chat not shown. */
function WaitingCount(props: { count: number }) {
  return (
    <span className="chat-waiting" data-chat-waiting={props.count}>
      <span aria-hidden="true">{props.count.toLocaleString()}</span>
      <span className="sr-only">{props.count.toLocaleString()} waiting for your OK</span>
    </span>
  );
}
