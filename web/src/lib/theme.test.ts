import { readFileSync } from "node:fs";
import { applyTheme, resolveTheme, SCHEMES, storedTheme, wordmarkFor, type ResolvedTheme } from "./theme";
import { THEMES } from "./themeList";

let prefersDark = false;
const changeHandlers: (() => void)[] = [];

beforeEach(() => {
  prefersDark = false;
  window.matchMedia = ((query: string) => ({
    get matches() {
      return query.includes("dark") && prefersDark;
    },
    media: query,
    addEventListener: (_: string, fn: () => void) => changeHandlers.push(fn),
    removeEventListener: () => undefined,
  })) as unknown as typeof window.matchMedia;
  localStorage.clear();
  document.documentElement.removeAttribute("data-theme");
  document.documentElement.removeAttribute("data-scheme");
  document.documentElement.removeAttribute("data-native");
});

const root = () => document.documentElement;

describe("theme resolution", () => {
  it.each([
    ["tovrin", false, "tovrin"],
    ["light", true, "light"],
    ["system", true, "dark"],
    ["system", false, "light"],
    ["bogus", true, "tovrin"],
  ])("%s with dark=%s resolves to %s", (id, dark, want) => {
    prefersDark = dark;
    expect(resolveTheme(id)).toBe(want);
  });

  it("resolves system to light when the preference cannot be read", () => {
    window.matchMedia = (() => {
      throw new Error("no media queries");
    }) as unknown as typeof window.matchMedia;
    expect(resolveTheme("system")).toBe("light");
  });

  it.each([
    [null, "tovrin"],
    ["system", "system"],
    ["morning", "morning"],
    ["Morning", "tovrin"],
    ["", "tovrin"],
  ])("stored %j reads as %s", (value, want) => {
    if (value !== null) localStorage.setItem("tovrin-theme", value);
    expect(storedTheme()).toBe(want);
  });

  it("lists nine themes and picks the wordmark by look", () => {
    expect(THEMES.map((t) => t.id)).toEqual([
      "tovrin", "system", "light", "dark", "dusk", "hearth", "orchard", "blossom", "morning",
    ]);
    const marks = Object.fromEntries(Object.keys(SCHEMES).map((id) => [id, wordmarkFor(id as ResolvedTheme)]));
    expect(marks).toEqual({
      tovrin: "gold", dusk: "gold", hearth: "gold", orchard: "gold",
      dark: "white", light: "black", blossom: "black", morning: "black",
    });
  });
});

describe("applyTheme", () => {
  it("stamps the resolved look, stores the chosen one and follows this computer under System", () => {
    prefersDark = true;
    applyTheme("system");
    expect(root().dataset.theme).toBe("dark");
    expect(root().dataset.scheme).toBe("dark");
    expect(localStorage.getItem("tovrin-theme")).toBe("system");
    prefersDark = false;
    changeHandlers.forEach((fn) => fn());
    expect(root().dataset.theme).toBe("light");
    applyTheme("blossom");
    prefersDark = true;
    changeHandlers.forEach((fn) => fn());
    expect(root().dataset.theme).toBe("blossom");
    expect(root().dataset.scheme).toBe("light");
  });
});

describe("theme-boot", () => {
  const source = readFileSync("public/theme-boot.js", "utf8");
  const boot = () => new Function(source)();

  it("holds the same scheme map as the theme module", () => {
    for (const [id, scheme] of Object.entries(SCHEMES)) {
      localStorage.setItem("tovrin-theme", id);
      root().removeAttribute("data-theme");
      boot();
      expect([id, root().dataset.theme, root().dataset.scheme]).toEqual([id, id, scheme]);
    }
  });

  it.each([
    ["system", true, "dark", "dark"],
    ["system", false, "light", "light"],
    ["unknown", true, undefined, undefined],
    [null, true, undefined, undefined],
  ])("stored %j (dark=%s) stamps %s", (value, dark, theme, scheme) => {
    prefersDark = dark;
    if (value !== null) localStorage.setItem("tovrin-theme", value);
    boot();
    expect(root().dataset.theme).toBe(theme);
    expect(root().dataset.scheme).toBe(scheme);
    expect(root().hasAttribute("data-native")).toBe(false);
  });

  it("marks the document native when the internals object is present, even without storage", () => {
    window.__TOVRIN_INTERNALS__ = {} as NonNullable<Window["__TOVRIN_INTERNALS__"]>;
    const getItem = vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    boot();
    expect(root().hasAttribute("data-native")).toBe(true);
    expect(root().dataset.theme).toBeUndefined();
    getItem.mockRestore();
    delete window.__TOVRIN_INTERNALS__;
  });
});
