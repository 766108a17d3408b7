// The memory commands and the tidy's event, as the page calls and hears them.

import type { Approval, Proposal, TidyState } from "./logic";
import "../files/commands";

declare module "../lib/commands" {
  interface Commands {
    remember: { args: { text: string }; result: unknown };
    memory_pending: { args: NoArgs; result: Proposal[] };
    memory_propose: { args: { proposal: Proposal }; result: Proposal };
    memory_approve: { args: { id: string; replace: boolean }; result: Approval };
    memory_reject: { args: { id: string }; result: null };
    memory_keep: { args: { id: string; keep: 0 | 1 | null }; result: null };
    memory_house_usage: { args: NoArgs; result: [number, number] };
    memory_dream: { args: NoArgs; result: { queued: number; failed: number } };
    dream_schedule: { args: NoArgs; result: TidyState };
  }
  interface Events {
    "memory-dreamed": number;
  }
}

export {};
