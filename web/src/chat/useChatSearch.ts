// The chat search, held by the search results while the box holds text: 150
// ms after the last change the backend is asked for the first page of hits
// with their count; a newer query replaces the older (the backend stops it,
// its answer is left). Later pages come by offset as the drawn list nears
// its end. The list's changes search again. `setSearching` tells the page
// while an answer is awaited.

import { useCallback, useEffect, useRef, useState } from "react";
import { call } from "../lib/bridge";
import type { ChatHit, ChatRow } from "./context";
import "./commands";

export const SEARCH_DELAY_MS = 150;

export interface ChatSearch {
  hits: ChatHit[];
  hitTotal: number;
  moreHits: () => void;
}

export function useChatSearch(search: string, rows: readonly ChatRow[], setSearching: (on: boolean) => void): ChatSearch {
  const [hits, setHits] = useState<ChatHit[]>([]);
  const [hitTotal, setHitTotal] = useState(0);
  const seq = useRef(0);
  const query = useRef("");
  const asking = useRef(false);
  const hitsRef = useRef(hits);
  hitsRef.current = hits;

  useEffect(() => {
    const q = search.trim();
    const mine = ++seq.current;
    query.current = q;
    asking.current = false;
    if (q === "") {
      setHits([]);
      setHitTotal(0);
      setSearching(false);
      return;
    }
    setSearching(true);
    const timer = setTimeout(() => {
      call("search_conversations", { query: q })
        .then(
          (page) => {
            if (mine !== seq.current) return;
            setHits(Array.isArray(page?.hits) ? page.hits : []);
            setHitTotal(typeof page?.total === "number" ? page.total : 0);
          },
          () => {
            if (mine !== seq.current) return;
            setHits([]);
            setHitTotal(0);
          },
        )
        .finally(() => {
          if (mine === seq.current) setSearching(false);
        });
    }, SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [search, rows, setSearching]);
  useEffect(() => () => setSearching(false), [setSearching]);

  const moreHits = useCallback(() => {
    if (asking.current || query.current === "") return;
    const mine = seq.current;
    asking.current = true;
    call("search_conversations", { query: query.current, offset: hitsRef.current.length })
      .then((page) => {
        if (mine !== seq.current || !Array.isArray(page?.hits)) return;
        setHits((h) => [...h, ...page.hits]);
        setHitTotal(page.total);
      }, () => undefined)
      .finally(() => {
        if (mine === seq.current) asking.current = false;
      });
  }, []);

  return { hits, hitTotal, moreHits };
}
