// The page's colours come from the looks: every var() in the page's CSS and
// in its scripts' style values names a variable that every look defines, and
// none carries a fallback colour, which would hide a name no look defines and
// paint the same colour in all nine. Run by `npm run build`; exits non-zero
// with one line per fault.

import { readdirSync, readFileSync } from "node:fs";
import { dirname, join, relative } from "node:path";
import { fileURLToPath } from "node:url";

// A rule keyed on one look (or one scheme) defines its variables for that look alone.
const ONE_LOOK = /\[data-(theme|scheme)\s*=/;

// The CSS colour names, with transparent and currentColor.
const COLOUR_NAMES = new Set(
  ("aliceblue antiquewhite aqua aquamarine azure beige bisque black blanchedalmond blue blueviolet brown burlywood " +
    "cadetblue chartreuse chocolate coral cornflowerblue cornsilk crimson cyan darkblue darkcyan darkgoldenrod darkgray " +
    "darkgreen darkgrey darkkhaki darkmagenta darkolivegreen darkorange darkorchid darkred darksalmon darkseagreen " +
    "darkslateblue darkslategray darkslategrey darkturquoise darkviolet deeppink deepskyblue dimgray dimgrey dodgerblue " +
    "firebrick floralwhite forestgreen fuchsia gainsboro ghostwhite gold goldenrod gray green greenyellow grey honeydew " +
    "hotpink indianred indigo ivory khaki lavender lavenderblush lawngreen lemonchiffon lightblue lightcoral lightcyan " +
    "lightgoldenrodyellow lightgray lightgreen lightgrey lightpink lightsalmon lightseagreen lightskyblue lightslategray " +
    "lightslategrey lightsteelblue lightyellow lime limegreen linen magenta maroon mediumaquamarine mediumblue " +
    "mediumorchid mediumpurple mediumseagreen mediumslateblue mediumspringgreen mediumturquoise mediumvioletred " +
    "midnightblue mintcream mistyrose moccasin navajowhite navy oldlace olive olivedrab orange orangered orchid " +
    "palegoldenrod palegreen paleturquoise palevioletred papayawhip peachpuff peru pink plum powderblue purple " +
    "rebeccapurple red rosybrown royalblue saddlebrown salmon sandybrown seagreen seashell sienna silver skyblue " +
    "slateblue slategray slategrey snow springgreen steelblue tan teal thistle tomato turquoise violet wheat white " +
    "whitesmoke yellow yellowgreen transparent currentcolor").split(" "),
);

/** Whether a var() fallback is, or holds, a colour: a hex colour, a colour function or name, or another variable. */
export function holds_colour(fallback) {
  if (/#[0-9a-f]{3,8}\b/i.test(fallback)) return true;
  if (/\b(rgba?|hsla?|hwb|lab|lch|oklab|oklch|color|color-mix|light-dark|var)\s*\(/i.test(fallback)) return true;
  return (fallback.toLowerCase().match(/[a-z-]+/g) ?? []).some((word) => COLOUR_NAMES.has(word));
}

const line_at = (text, index) => text.slice(0, index).split("\n").length;

/** Every var() in `text`: the variable's name, its fallback (null when none) and the line. */
export function var_uses(text) {
  const uses = [];
  const start = /var\(\s*(--[\w-]+)\s*/g;
  for (let m = start.exec(text); m; m = start.exec(text)) {
    let depth = 1;
    let i = m.index + m[0].length;
    let comma = -1;
    for (; i < text.length && depth > 0; i++) {
      const c = text[i];
      if (c === "(") depth++;
      else if (c === ")") depth--;
      else if (c === "," && depth === 1 && comma < 0) comma = i;
    }
    const fallback = comma < 0 ? null : text.slice(comma + 1, i - 1).trim();
    uses.push({ name: m[1], fallback, line: line_at(text, m.index) });
  }
  return uses;
}

/**
 * The custom properties a stylesheet declares, each with whether it holds
 * for every look: false when each rule declaring it is keyed on a look.
 */
export function css_definitions(text) {
  const defs = new Map();
  const css = text.replace(/\/\*[\s\S]*?\*\//g, (c) => c.replace(/[^\n]/g, " "));
  const selectors = [];
  let from = 0;
  for (let i = 0; i < css.length; i++) {
    const c = css[i];
    if (c === "{") {
      selectors.push(css.slice(from, i).trim());
      from = i + 1;
    } else if (c === "}" || c === ";") {
      const declaration = /^\s*(--[\w-]+)\s*:/.exec(css.slice(from, i));
      if (declaration) {
        const everyLook = !selectors.some((s) => ONE_LOOK.test(s));
        defs.set(declaration[1], (defs.get(declaration[1]) ?? false) || everyLook);
      }
      if (c === "}") selectors.pop();
      from = i + 1;
    }
  }
  return defs;
}

/** The custom properties a script sets for everyone: style.setProperty("--x", …) and style objects' "--x" keys. */
export function script_definitions(text) {
  const names = new Set();
  for (const m of text.matchAll(/setProperty\(\s*["'`](--[\w-]+)["'`]/g)) names.add(m[1]);
  for (const m of text.matchAll(/["'](--[\w-]+)["']\s*:/g)) names.add(m[1]);
  return names;
}

/** The faults of a set of files ({path, text}), as "path:line: sentence". */
export function colour_faults(files) {
  const everyLook = new Set();
  const someLooks = new Set();
  for (const f of files) {
    if (f.path.endsWith(".css")) {
      for (const [name, all] of css_definitions(f.text)) (all ? everyLook : someLooks).add(name);
    } else for (const name of script_definitions(f.text)) everyLook.add(name);
  }
  const faults = [];
  for (const f of files) {
    const text = f.path.endsWith(".css") ? f.text.replace(/\/\*[\s\S]*?\*\//g, (c) => c.replace(/[^\n]/g, " ")) : f.text;
    for (const use of var_uses(text)) {
      const at = `${f.path}:${use.line}: var(${use.name}${use.fallback === null ? "" : `, ${use.fallback}`})`;
      if (!everyLook.has(use.name)) {
        faults.push(`${at} names a variable ${someLooks.has(use.name) ? "only some looks define" : "no look defines"}`);
      } else if (use.fallback !== null && holds_colour(use.fallback)) {
        faults.push(`${at} carries a fallback colour: ${use.name} is defined for every look, so leave the fallback out`);
      }
    }
  }
  return faults;
}

/** The page's stylesheets and scripts under `root` (tests left out). */
export function page_files(root) {
  const out = [];
  const walk = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) walk(path);
      else if (/\.(css|tsx?)$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name)) {
        out.push({ path: relative(dirname(root), path), text: readFileSync(path, "utf8") });
      }
    }
  };
  walk(root);
  return out.sort((a, b) => (a.path < b.path ? -1 : 1));
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const faults = colour_faults(page_files(join(dirname(fileURLToPath(import.meta.url)), "..", "src")));
  if (faults.length) {
    console.error(`The page's colours must come from the looks' variables:\n${faults.map((f) => `  ${f}`).join("\n")}`);
    process.exit(1);
  }
}
