// The staff commands the page calls, and the actions the staff screens share.

import { useCallback, useContext } from "react";
import { ChatCtx } from "../chat/context";
import { useHousehold, type HouseholdContext } from "../household/context";
import { call } from "../lib/bridge";
import { failureKind } from "../lib/failure";
import { navigateTo } from "../lib/navigation";
import { asMember, folderDisplayName, type FolderStats, type Member } from "./logic";
import type { StaffTemplate } from "./templates";
import type { StaffMember } from "../lib/types";

declare module "../lib/commands" {
  interface Commands {
    draft_agent: { args: { agentMd: string }; result: StaffMember };
    create_agent: { args: { agentMd: string }; result: StaffMember };
    set_agent_folders: { args: { id: string; folders: string[] }; result: StaffMember };
    set_agent_look: { args: { id: string; color: string | null; initials: string | null }; result: StaffMember };
    set_agent_model: { args: { id: string; model: string | null }; result: StaffMember };
    grantable_folders: { args: NoArgs; result: string[] };
    save_agent_file: { args: { id: string; kind: string; text: string }; result: string };
    folder_stats: { args: { folders: string[] }; result: FolderStats[] };
    agent_folder_stats: { args: { id: string }; result: FolderStats[] };
    tovrin_delete: { args: { rel: string }; result: null };
    describe_images_now: { args: { agentId: string }; result: DescribeOutcome };
    describe_images_cancel: { args: NoArgs; result: null };
  }
  interface Events {
    "images-described": ImagesDescribed;
  }
}

/** What one run of picture descriptions did. */
export interface DescribeOutcome {
  described: number;
  unreadable: number;
  failed: number;
  remaining: number;
  stopped: string | null;
}

/** Progress of a run of picture descriptions, after each picture and once at its end. */
export interface ImagesDescribed {
  done: number;
  total: number;
  name: string;
  finished: boolean;
}

/** Asks for the list again and hands it to the household state. */
export async function refreshStaff(household: Pick<HouseholdContext, "setAgents">): Promise<Member[]> {
  const list = await call("list_agents");
  const members = Array.isArray(list) ? list : [];
  household.setAgents(members);
  return members.map(asMember);
}

/**
 * A new chat with a staff member: the chat page starts afresh with the member
 * selected. Outside the page root (a screen shown on its own) it selects the
 * member and opens the chat page.
 */
export function useTalkTo(): (member: StaffMember) => void {
  const chat = useContext(ChatCtx);
  const household = useHousehold();
  return useCallback(
    (member: StaffMember) => {
      if (chat) {
        chat.newChat(member);
        return;
      }
      household.selectAgent(member);
      navigateTo({ page: "chat" });
    },
    [chat, household],
  );
}

export function revealPath(path: string): void {
  call("reveal_path", { path }).catch(() => undefined);
}

/** Adds an example member, then its note and starter files where they are missing. */
export async function addTemplate(template: StaffTemplate, household: Pick<HouseholdContext, "setAgents">): Promise<string> {
  const member = await call("create_agent", { agentMd: template.agentMd });
  const folder = folderDisplayName(template.folder);
  for (const [file, text] of template.files) {
    const rel = `${folder}/${file}`;
    try {
      await call("tovrin_read_text", { rel });
    } catch (failure) {
      // Only a file that is not there gets its starter text; one that is
      // there but cannot be read now is the household's and stays as it is.
      if (failureKind(failure) !== "missing") throw failure;
      await call("tovrin_write_text", { rel, text });
    }
  }
  await refreshStaff(household);
  return `${member.name} added. Put its notes in your ${folder} folder.`;
}
