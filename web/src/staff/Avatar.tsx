// A staff member's badge: its colour or the name's gradient, its initials or
// the automatic ones, and the portrait of a stock member at 36 pixels and up.

import { Badge } from "../lib/frame";
import { portraitFor } from "../lib/portraits";
import type { Member } from "./logic";

export function StaffAvatar(props: { member: Pick<Member, "id" | "name" | "color" | "initials">; size?: number }) {
  const { member } = props;
  return (
    <Badge
      name={member.name}
      size={props.size ?? 36}
      color={member.color ?? undefined}
      initials={member.initials ?? undefined}
      art={member.color || member.initials ? undefined : portraitFor(member.id)}
    />
  );
}
