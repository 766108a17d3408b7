// Where the household is: the page, the section of each page, the chat shown
// and the chat list; in-page navigation (place names in notices and the like)
// and the focus moves to a page title or the message box.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { call } from "../lib/bridge";
import { focusMessageBox, focusPageTitle } from "../lib/focus";
import type { PageId } from "../lib/history";
import { setNavigator, type NavTarget } from "../lib/navigation";
import type { ChatSummary, NavigationState } from "../lib/context";

export function useNavigationState(): NavigationState {
  const [page, setPage] = useState<PageId>("chat");
  const [householdSection, setHouseholdSection] = useState("house");
  const [workshopSection, setWorkshopSection] = useState("models");
  const [chatId, setChatId] = useState<string | null>(null);
  const [convos, setConvos] = useState<ChatSummary[]>([]);
  const composerRef = useRef<HTMLTextAreaElement | null>(null);

  const toMessageBox = useCallback(() => {
    setPage("chat");
    focusMessageBox(composerRef);
  }, []);

  const newChat = useCallback(() => {
    setChatId(null);
    toMessageBox();
  }, [toMessageBox]);

  const navigate = useCallback((target: NavTarget) => {
    if (target.household) setHouseholdSection(target.household);
    if (target.workshop) setWorkshopSection(target.workshop);
    setPage(target.page);
    focusPageTitle(target.page);
  }, []);

  useEffect(() => {
    setNavigator(navigate);
    return () => setNavigator(null);
  }, [navigate]);

  // Which screen the household looks at.
  useEffect(() => {
    const name = page === "chat" ? "chat" : page === "household" ? `household.${householdSection}` : `workshop.${workshopSection}`;
    call("beta_note_feature", { name }).catch(() => undefined);
  }, [page, householdSection, workshopSection]);

  const nav = useMemo(
    () => ({ page, setPage, workshopSection, setWorkshopSection, householdSection, setHouseholdSection }),
    [page, workshopSection, householdSection],
  );
  return { nav, chatId, setChatId, convos, setConvos, composerRef, navigate, toMessageBox, newChat };
}
