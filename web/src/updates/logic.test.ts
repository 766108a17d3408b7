import { checkNotice, updateCard, type UpdateStatus } from "./logic";
import { settingsText, versionLine } from "./settingsText";

const base: UpdateStatus = {
  state: "idle",
  current_version: "0.1.8",
  channel: "beta",
  feed_host: "updates.example",
  version: null,
  notes: null,
  received: 0,
  total: null,
  error: null,
  checked_at_ms: null,
};
const st = (patch: Partial<UpdateStatus>): UpdateStatus => ({ ...base, ...patch });
const PRIVACY_LINE =
  "The update server sees this computer's internet address, as any website does. Tovrin sends nothing about your chats or your household with it.";

describe("the update card", () => {
  it.each([
    ["downloading with a size", st({ state: "downloading", version: "0.2.0", received: 5, total: 10 }), "Downloading Tovrin 0.2.0", "You can keep working.", { received: 5, total: 10 }, ""],
    ["downloading without a size", st({ state: "downloading", version: "0.2.0", received: 5 }), "Downloading Tovrin 0.2.0", "You can keep working.", null, ""],
    ["downloading with a zero size", st({ state: "downloading", version: "0.2.0", total: 0 }), "Downloading Tovrin 0.2.0", "You can keep working.", null, ""],
    ["ready with notes", st({ state: "ready", version: "0.2.0", notes: "- new" }), "Tovrin 0.2.0 is ready", "Your chats and files are kept.", null, "restart notes"],
    ["ready with blank notes", st({ state: "ready", version: "0.2.0", notes: " \n " }), "Tovrin 0.2.0 is ready", "Your chats and files are kept.", null, "restart"],
    ["a failed download", st({ state: "failed", version: "0.2.0", notes: "x" }), "Tovrin 0.2.0 did not download", "The download stopped.", null, "retry notes"],
  ])("%s", (_name, status, title, detail, progress, buttons) => {
    const card = updateCard(status)!;
    expect(card).toMatchObject({ title, detail, progress });
    const shown = [card.restart && "restart", card.tryAgain && "retry", card.whatsNew && "notes"].filter(Boolean).join(" ");
    expect(shown).toBe(buttons);
  });

  it.each([
    ["no status", null],
    ["a failed check (no version)", st({ state: "failed", error: "offline" })],
    ["up to date", st({ state: "up_to_date" })],
    ["checking", st({ state: "checking", version: "0.2.0" })],
    ["off", st({ state: "off" })],
  ])("shows no card for %s", (_name, status) => {
    expect(updateCard(status)).toBeNull();
  });
});

describe("the Settings text", () => {
  const off = "This build never checks for updates. New versions come as a download.";
  it.each([
    ["no status", null, true, off],
    ["off", st({ state: "off" }), true, off],
    ["beta, checks on", st({}), true, `Tovrin checks updates.example a minute after it opens, then every hour. ${PRIVACY_LINE}`],
    ["stable, checks on", st({ channel: "stable" }), true, `Tovrin checks updates.example a minute after it opens, then every six hours. ${PRIVACY_LINE}`],
    ["no host, checks off", st({ feed_host: null }), false, `Automatic checks are off. Check for Updates in the Tovrin menu still asks the update host. ${PRIVACY_LINE}`],
    ["checking", st({ state: "checking" }), true, `Tovrin checks updates.example a minute after it opens, then every hour. ${PRIVACY_LINE} Checking now.`],
    ["up to date", st({ state: "up_to_date" }), true, `Tovrin checks updates.example a minute after it opens, then every hour. ${PRIVACY_LINE} Tovrin 0.1.8 is the newest version.`],
    ["downloading", st({ state: "downloading", version: "0.2.0" }), true, `Tovrin checks updates.example a minute after it opens, then every hour. ${PRIVACY_LINE} Downloading Tovrin 0.2.0.`],
    ["ready", st({ state: "ready", version: "0.2.0" }), true, `Tovrin checks updates.example a minute after it opens, then every hour. ${PRIVACY_LINE} Tovrin 0.2.0 is downloaded and ready to install.`],
    ["failed with a reason", st({ state: "failed", error: "The server did not answer." }), true, `Tovrin checks updates.example a minute after it opens, then every hour. ${PRIVACY_LINE} The last check did not finish. The server did not answer.`],
    ["failed without one", st({ state: "failed" }), true, `Tovrin checks updates.example a minute after it opens, then every hour. ${PRIVACY_LINE} The last check did not finish. No reason was given.`],
  ])("%s", (_name, status, checks, text) => {
    expect(settingsText(status, checks)).toBe(text);
  });

  it("names the version and the beta channel, the app's version before any status", () => {
    expect(versionLine(null, "0.1.7")).toBe("Tovrin 0.1.7");
    expect(versionLine(st({}), "0.1.7")).toBe("Tovrin 0.1.8, beta");
    expect(versionLine(st({ channel: "stable" }), null)).toBe("Tovrin 0.1.8");
  });
});

describe("the notice of a check", () => {
  it.each([
    [st({ state: "off" }), { text: "This build never checks for updates. New versions come as a download.", error: false }],
    [st({ state: "up_to_date" }), { text: "Tovrin 0.1.8 is the newest version.", error: false }],
    [st({ state: "failed", error: "x" }), { text: "Could not check for updates.", error: true }],
    [st({ state: "failed", version: "0.2.0" }), null],
    [st({ state: "ready", version: "0.2.0" }), null],
  ])("%j", (status, notice) => {
    expect(checkNotice(status)).toEqual(notice);
  });
});
