// The number of Inbox files waiting to be filed, for the sidebar's Filing
// row: read when the page starts, on every focus of the window and whenever
// the Filing screen or a drop says the Inbox changed.

import { useEffect, useState } from "react";
import { call } from "../lib/bridge";
import { FILING_CHANGED, waitingCount } from "./logic";
import "./commands";

export function useWaitingCount(): number {
  const [count, setCount] = useState(0);
  useEffect(() => {
    let live = true;
    let asked = 0;
    const fetchCount = () => {
      const n = ++asked;
      call("inbox_list").then(
        (items) => {
          if (live && n === asked) setCount(waitingCount(items ?? []));
        },
        () => {
          if (live && n === asked) setCount(0);
        },
      );
    };
    fetchCount();
    window.addEventListener("focus", fetchCount);
    window.addEventListener(FILING_CHANGED, fetchCount);
    return () => {
      live = false;
      window.removeEventListener("focus", fetchCount);
      window.removeEventListener(FILING_CHANGED, fetchCount);
    };
  }, []);
  return count;
}
