// The update state of the page: the status at start and from each
// "update-status" event, the check and the restart with their notices, the
// menu's "Check for Updates…", and the notice that names the version this
// copy was updated from, shown once no start-up screen is in front.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { call, errorText, subscribe } from "../lib/bridge";
import { notify } from "../lib/notices";
import { openWhatsNew } from "../help/sheets";
import type { UpdateContext } from "./context";
import { checkNotice, UPDATED_FROM_MS, updatedFromText, type UpdateStatus } from "./logic";

export function useUpdateState(overlayShown: boolean): UpdateContext {
  const [status, setStatus] = useState<UpdateStatus | null>(null);
  const [checking, setChecking] = useState(false);
  const [updatedFrom, setUpdatedFrom] = useState<{ previous: string; current: string } | null>(null);

  useEffect(() => {
    let live = true;
    const stop = subscribe("update-status", (s) => setStatus(s));
    call("update_status")
      .then((s) => live && s && setStatus(s))
      .catch(() => undefined);
    void Promise.all([call("update_launch_note").catch(() => null), call("update_status").catch(() => null)]).then(
      ([previous, s]) => {
        if (live && typeof previous === "string" && previous !== "" && s) setUpdatedFrom({ previous, current: s.current_version });
      },
    );
    return () => {
      live = false;
      stop();
    };
  }, []);

  const check = useCallback(async () => {
    setChecking(true);
    try {
      const s = await call("update_check");
      setStatus(s);
      const notice = checkNotice(s);
      if (notice) notify(notice.text, notice.error ? { kind: "error" } : {});
    } catch (e) {
      notify(errorText(e, "Could not check for updates"), { kind: "error" });
    } finally {
      setChecking(false);
    }
  }, []);

  const restart = useCallback(async () => {
    try {
      await call("update_restart");
    } catch (e) {
      notify(errorText(e), { kind: "error" });
    }
  }, []);

  // The menu's item, ignored while a start-up screen covers the window.
  const covered = useRef(overlayShown);
  covered.current = overlayShown;
  useEffect(
    () =>
      subscribe("menu", (id) => {
        if (String(id) === "check-updates" && !covered.current) void check();
      }),
    [check],
  );

  useEffect(() => {
    if (!updatedFrom || overlayShown) return;
    const { previous, current } = updatedFrom;
    setUpdatedFrom(null);
    notify(updatedFromText(previous, current), {
      ttlMs: UPDATED_FROM_MS,
      action: { label: "What's New", run: () => openWhatsNew(current) },
    });
  }, [updatedFrom, overlayShown]);

  return useMemo(() => ({ status, checking, check, restart }), [status, checking, check, restart]);
}
