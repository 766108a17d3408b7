// A section whose heading is a button with a triangle, a title and a count:
// the section's body shows only while it is open.

import { createElement, useId, type ReactNode } from "react";

export function Disclosure(props: {
  level: 2 | 3;
  title: string;
  count?: string;
  open: boolean;
  toggle: () => void;
  className?: string;
  attr?: Record<string, string>;
  children: ReactNode;
}) {
  const id = useId();
  const heading = createElement(
    `h${props.level}`,
    null,
    <button type="button" className="disclosure-button" aria-expanded={props.open} aria-controls={id} onClick={props.toggle}>
      <span className={`triangle${props.open ? " open" : ""}`} aria-hidden="true">
        ▸
      </span>
      <span>{props.title}</span>
      {props.count ? <span className="disclosure-count">{props.count}</span> : null}
    </button>,
  );
  return (
    <section className={props.className} {...props.attr}>
      {heading}
      <div id={id} hidden={!props.open}>
        {props.open ? props.children : null}
      </div>
    </section>
  );
}
