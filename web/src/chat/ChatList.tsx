// The sidebar's chat section: the chat list with delete buttons, or the
// search results while the chat search box holds text.

import { memo } from "react";
import { useChat } from "./context";

export const ChatList = memo(function ChatList() {
  const chat = useChat();
  const query = chat.search.trim();
  if (query !== "") {
    return (
      <div className="chat-list" data-chat-search="">
        <h2 className="group-heading">{chat.searching && chat.hits.length === 0 ? "Searching" : `${chat.hits.length} found`}</h2>
        <ul>
          {chat.hits.map((h) => (
            <li key={h.id} className={h.id === chat.chatId ? "current" : undefined}>
              <button type="button" className="chat-open" onClick={() => chat.openChat(h.id)}>
                <span className="chat-title">{h.title || "Untitled"}</span>
                {!h.in_title && h.snippet ? <span className="chat-snippet">{h.snippet}</span> : null}
              </button>
            </li>
          ))}
        </ul>
        {!chat.searching && chat.hits.length === 0 ? <p className="chat-none">Nothing matches “{query}”.</p> : null}
      </div>
    );
  }
  if (chat.rows.length === 0) return null;
  return (
    <div className="chat-list" data-chat-list="">
      <h2 className="group-heading">Chats</h2>
      <ul>
        {chat.rows.map((c) => {
          const title = c.title || "Untitled";
          return (
            <li key={c.id} className={c.id === chat.chatId ? "current" : undefined} data-chat-row={c.id}>
              <button type="button" className="chat-open" aria-current={c.id === chat.chatId ? "true" : undefined} onClick={() => chat.openChat(c.id)}>
                <span className="chat-title">{title}</span>
              </button>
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
    </div>
  );
});
