// The house file command the page adds to the command table (load and save come with setup's).

import type {} from "../lib/commands";
import type {} from "../household/commands";

declare module "../lib/commands" {
  interface Commands {
    household_keep_copy: { args: { tag: string }; result: string | null };
  }
}
