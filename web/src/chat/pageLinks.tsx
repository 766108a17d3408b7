// Page place names in a text ("Workshop > Network") drawn as in-page links.

import { navigateTo } from "../lib/navigation";
import { splitPageLinks } from "./placeLinks";

/** Text with the page's place names made into in-page links. */
export function WithPageLinks(props: { text: string }) {
  const parts = splitPageLinks(props.text);
  if (parts.length === 1 && typeof parts[0] === "string") return <>{props.text}</>;
  return (
    <>
      {parts.map((p, i) =>
        typeof p === "string" ? (
          p
        ) : (
          <a
            key={i}
            href="#"
            className="page-link"
            data-page-link=""
            onClick={(e) => {
              e.preventDefault();
              navigateTo(p.target);
            }}
          >
            {p.label}
          </a>
        ),
      )}
    </>
  );
}
