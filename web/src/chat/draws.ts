/** Counts how often the conversation is drawn (read by the streaming benchmark, in the preview and in the application). */
export const drawCounter = { count: 0 };
if (typeof window !== "undefined") (window as unknown as { __tovrinChatDraws: typeof drawCounter }).__tovrinChatDraws = drawCounter;
