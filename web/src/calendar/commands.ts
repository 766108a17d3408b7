// The calendar commands the page calls: the state of calendar access, the
// request for access, and saving the household's calendar choices.

import type { CalendarState, Choice } from "./logic";

declare module "../lib/commands" {
  interface Commands {
    calendar_state: { args: NoArgs; result: CalendarState };
    calendar_request: { args: NoArgs; result: CalendarState };
    calendar_save: { args: { choices: Choice[] }; result: CalendarState };
  }
}
