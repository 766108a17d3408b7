// The Chat page's actions on whole chats: delete with Undo, rename, export
// and search.

import { call, ERROR_CONTEXTS, showError } from "../lib/bridge";
import { notify, promptDialog } from "../lib/notices";
import type { ChatRow } from "./context";
import type { ChatSettersAndRefs } from "./hands";

const DELETE_NOTICE_MS = 10_000;

/** `deletedIds` keeps the chats deleted while a turn of theirs may still run. */
export function listActions(h: ChatSettersAndRefs, deletedIds: Set<string>) {
  const { live, runs, shownId } = h;

  const deleteChat = async (id: string, fromRow: boolean) => {
    const { setDeleting } = h;
    setDeleting((d) => new Set(d).add(id));
    const unhide = () =>
      setDeleting((d) => {
        const n = new Set(d);
        n.delete(id);
        return n;
      });
    // A reply still running for this chat must not save it again.
    deletedIds.add(id);
    const running = [...runs.current.values()].some((r) => r.conversation === id);
    if (running) call("cancel_chat").catch(() => undefined);
    if (shownId.current === id) live.current.newChat(live.current.household.activeAgent);
    const reloadList = live.current.reloadList;
    let kept: ChatRow & { messages: unknown[] };
    try {
      kept = await call("load_conversation", { id });
      await call("delete_conversation", { id });
    } catch (err) {
      showError(err, ERROR_CONTEXTS.chatDelete);
      deletedIds.delete(id);
      unhide();
      return;
    }
    await reloadList();
    unhide();
    const title = (typeof kept.title === "string" && kept.title) || "Untitled";
    notify(`Deleted “${title}”.`, {
      ttlMs: DELETE_NOTICE_MS,
      focusAction: fromRow,
      action: {
        label: "Undo",
        undo: true,
        undoName: "Delete Chat",
        run: async () => {
          try {
            await call("restore_conversation", { conversation: kept });
            deletedIds.delete(id);
          } catch (err) {
            showError(err, ERROR_CONTEXTS.chatRestore);
          }
          await reloadList();
        },
      },
    });
  };

  const rename = async () => {
    const id = shownId.current;
    if (!id) return;
    const current = h.rowsRef.current.find((r) => r.id === id)?.title ?? "";
    const title = await promptDialog({ title: "Rename chat", label: "Chat title", value: current, action: "Rename" });
    if (title === null || title.trim() === "") return;
    try {
      live.current.putRow(await call("rename_conversation", { id, title: title.trim() }));
    } catch (err) {
      showError(err, ERROR_CONTEXTS.chatRename);
    }
  };

  const exportChat = async () => {
    const id = shownId.current;
    if (!id) return;
    try {
      // A file written but not shown: the answer says where it went. (The
      // browser preview answers nothing.)
      const exported = await call("export_conversation", { id });
      if (exported?.not_shown) notify(exported.not_shown, { kind: "error" });
    } catch (err) {
      showError(err, ERROR_CONTEXTS.chatExport);
    }
  };

  return { deleteChat, rename, exportChat };
}
