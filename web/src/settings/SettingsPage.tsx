// Workshop > Settings: where the household's things live, setup again, the
// other settings pages and the application's facts.

import { call } from "../lib/bridge";
import { PageHeader } from "../lib/frame";
import { PRIVACY, PRODUCT } from "../lib/texts";
import { openWhatsNew } from "../help/sheets";
import { useHousehold } from "../household/context";
import { useNavigation } from "../lib/context";
import { UpdatesSection } from "../updates/UpdatesSection";
import { BetaSendingLine } from "../beta/sending";

const TOVRIN_DIR = "~/Tovrin";
const DATA_DIR = "~/Library/Application Support/Tovrin";

function reveal(path: string) {
  call("reveal_path", { path }).catch(() => undefined);
}

export function SettingsPage() {
  const { appInfo, rerunSetup } = useHousehold();
  const nav = useNavigation();
  const workshop = (section: string) => nav.setWorkshopSection(section);
  const others: [string, () => void][] = [
    ["Engine", () => workshop("engine")],
    ["Appearance", () => workshop("appearance")],
    ["Members", () => workshop("members")],
    [
      "Your House",
      () => {
        nav.setHouseholdSection("house");
        nav.setPage("household");
      },
    ],
    ["Move In from Another Assistant", () => workshop("movein")],
    ["Extensions", () => workshop("extensions")],
    ["What's New", () => openWhatsNew(appInfo?.version)],
  ];
  return (
    <div className="page-body settings-page">
      <PageHeader title="Settings" sub="Where your things live, and the app itself." />
      <section className="section help-section" aria-labelledby="set-where">
        <h2 className="section-title" id="set-where">
          Where your things live
        </h2>
        <div className="card place-card">
          <div>
            <h3>Your Tovrin folder</h3>
            <p className="mono" data-path="tovrin">{appInfo?.tovrin_dir ?? TOVRIN_DIR}</p>
            <p>Staff files, memory, chat exports, routines and your house map. Back this folder up like any other.</p>
          </div>
          <button type="button" className="button" aria-label="Open your Tovrin folder" onClick={() => reveal(TOVRIN_DIR)}>
            Open
          </button>
        </div>
        <div className="card place-card">
          <div>
            <h3>App data</h3>
            <p className="mono" data-path="data">{appInfo?.data_dir ?? DATA_DIR}</p>
            <p>
              Downloaded models, chat history, settings. Deleting this folder resets Tovrin's settings, models and chat
              history on this computer; your Tovrin folder is untouched.
            </p>
          </div>
          <button type="button" className="button" aria-label="Open app data folder" onClick={() => reveal(DATA_DIR)}>
            Open
          </button>
        </div>
      </section>
      <section className="section help-section" aria-labelledby="set-setup">
        <h2 className="section-title" id="set-setup">
          Setup
        </h2>
        <p>
          Setup saves your household notes, a profile for each person, a starting house and some starter routines. You
          can run it again any time.
        </p>
        <button type="button" className="button" onClick={rerunSetup}>
          Run Setup Again
        </button>
      </section>
      <UpdatesSection />
      <section className="section help-section" aria-labelledby="set-other">
        <h2 className="section-title" id="set-other">
          Other pages
        </h2>
        <div className="button-row">
          {others.map(([label, go]) => (
            <button key={label} type="button" className="button" onClick={go}>
              {label}
            </button>
          ))}
        </div>
      </section>
      <section className="section help-section" aria-labelledby="set-about">
        <h2 className="section-title" id="set-about">
          About
        </h2>
        <p data-about="">
          {appInfo ? `${PRODUCT} ${appInfo.version} · ${appInfo.os} · ${appInfo.arch}. ` : ""}
          {PRIVACY.chats} The Network page shows what Tovrin is connected to.
          <BetaSendingLine inline />
        </p>
      </section>
    </div>
  );
}
