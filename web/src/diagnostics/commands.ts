// The backend commands of the health check and the memory views.
import type { DiagnosticRow, MemoryStatus } from "./logic";

declare module "../lib/commands" {
  interface Commands {
    diagnostics_run: { args: Record<string, never>; result: DiagnosticRow[] };
    memory_status: { args: Record<string, never>; result: MemoryStatus };
  }
}

export {};
