// A person's round badge: their picture, or their initials on a colour of their own.

import { badgeGradient, initials as initialsOf } from "./helpers";

export function Badge(props: { name: string; size?: number; color?: string; initials?: string; art?: string }) {
  const size = props.size ?? 36;
  const style = {
    width: size,
    height: size,
    background: props.color ?? badgeGradient(props.name),
    fontSize: Math.round(size * 0.36),
  };
  return (
    <span className="badge" style={style} aria-hidden="true">
      {props.art && size >= 36 ? <img src={props.art} alt="" /> : (props.initials ?? initialsOf(props.name))}
    </span>
  );
}
