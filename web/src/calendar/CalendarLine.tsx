// The calendar fine print under the chat: the running model's tools note,
// shown while the calendar is in use (calendars ticked with full access, or
// the tool servers on). Without a running model or a note nothing is asked.

import { useEffect, useState } from "react";
import { useEngine } from "../engine/context";
import { call } from "../lib/bridge";
import { useNavigation } from "../lib/context";
import { useSettings } from "../settings/context";
import { calendarInUse, type CalendarState } from "./logic";
import "./commands";

export function CalendarLine() {
  const engine = useEngine();
  const { page } = useNavigation();
  const { settings } = useSettings();
  const running = engine.status.state === "running" ? engine.status.model : null;
  const note = running ? engine.labelFor(running).toolsNote : null;
  const [state, setState] = useState<CalendarState | null>(null);

  useEffect(() => {
    setState(null);
    if (!note) return;
    let live = true;
    call("calendar_state").then(
      (s) => live && setState(s),
      () => live && setState(null),
    );
    return () => {
      live = false;
    };
  }, [note, page]);

  if (!note || !calendarInUse(state, settings?.mcp_enabled ?? false)) return null;
  return (
    <p className="fine-print calendar-line" data-calendar-line="">
      {note}
    </p>
  );
}
