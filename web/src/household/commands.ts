// The commands setup and Getting started call, added to the command table.

import type {} from "../lib/commands";
import type { StaffMember } from "../lib/types";

export interface FolderNode {
  path: string;
  name: string;
  readable: number;
  described: number;
  pending: number;
  skipped: number;
  over_budget?: boolean;
  children: FolderNode[];
}

declare module "../lib/commands" {
  interface Commands {
    household_load: { args: Record<string, never>; result: unknown };
    household_save: { args: { house: unknown }; result: unknown };
    create_agent: { args: { agentMd: string }; result: StaffMember };
    tovrin_tree: { args: Record<string, never>; result: FolderNode[] };
  }
}
