// The Appearance page: the nine themes as cards, applied as soon as one is picked.

import { THEMES, type ThemeInfo } from "../lib/themeList";
import { PageHeader } from "../lib/frame";
import { useSettings } from "./context";

export function ThemeSwatch({ theme }: { theme: ThemeInfo }) {
  if (theme.swatch === "split") {
    return (
      <span className="swatch split" aria-hidden="true">
        <span className="swatch-half" style={{ background: "#f8fafc" }}>
          <span className="swatch-panel" style={{ background: "#e8ecf0" }} />
          <span className="swatch-dot" style={{ background: "#2c4170" }} />
        </span>
        <span className="swatch-half" style={{ background: "#0a0a0b" }}>
          <span className="swatch-panel" style={{ background: "#232326" }} />
          <span className="swatch-dot" style={{ background: "#3ddc84" }} />
        </span>
      </span>
    );
  }
  const [bg, panel, accent] = theme.swatch;
  return (
    <span className="swatch" style={{ background: bg }} aria-hidden="true">
      <span className="swatch-panel" style={{ background: panel }} />
      <span className="swatch-dot" style={{ background: accent }} />
    </span>
  );
}

export function ThemeCards(props: { current: string; choose: (id: ThemeInfo["id"]) => void; setup?: boolean }) {
  return (
    <div className={`theme-cards${props.setup ? " setup" : ""}`}>
      {THEMES.map((t) => {
        const active = t.id === props.current;
        const note = props.setup ? t.setupNote : t.note;
        const noteVisible = !props.setup || t.id === "system";
        return (
          <button
            key={t.id}
            type="button"
            className={`theme-card${active ? " active" : ""}`}
            aria-pressed={active}
            data-theme-card={t.id}
            onClick={() => props.choose(t.id)}
          >
            <ThemeSwatch theme={t} />
            <span className="theme-label">{t.label}</span>
            <span className={noteVisible ? "theme-note" : "sr-only"}>{note}</span>
          </button>
        );
      })}
    </div>
  );
}

export function AppearancePage() {
  const ctx = useSettings();
  return (
    <div className="page-body">
      <PageHeader title="Appearance" sub="A theme applies as soon as you pick it." />
      <section className="section" aria-labelledby="appearance-theme">
        <h2 id="appearance-theme" className="section-title">
          Theme
        </h2>
        <ThemeCards current={ctx.theme} choose={ctx.setTheme} />
      </section>
    </div>
  );
}
