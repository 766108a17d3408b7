// Leaving setup inside the application: the landing page comes with the
// profile, so a page the household picks while the profile is still being
// written stays picked.

import { act, fireEvent, render } from "@testing-library/react";

import { type Handler, householdFiles, installTestBridge, removeTestBridge } from "../lib/testBridge";

// The case imports the whole page, which takes long on a busy machine.
vi.setConfig({ testTimeout: 60_000 });

let finishWrite: (() => void) | null = null;

beforeEach(() => {
  finishWrite = null;
  installTestBridge(
    {
      get_settings: () => ({ theme: "dusk", api_key: "k", engine_key_notice_done: true, check_updates: false }),
      app_info: () => ({ version: "0.1.8", user_name: "Robin", tovrin_dir: "/h/Tovrin", data_dir: "/h/d", os: "x", arch: "x", webview: "x" }),
      engine_status: () => ({ state: "stopped", model: null, port: null }),
      list_conversations: () => [],
      list_agents: () => [],
      set_edit_menu: () => null,
      ...householdFiles({ "Household/members.json": JSON.stringify({ members: [] }) }),
      // The profile's write waits until the test lets it end.
      tovrin_write_text: (a) =>
        a.rel === "Household/profile.json"
          ? new Promise((resolve) => (finishWrite = () => resolve(`/h/Tovrin/${String(a.rel)}`)))
          : `/h/Tovrin/${String(a.rel)}`,
    },
    [],
    new Map<string, Set<Handler>>(),
    () => Promise.resolve(null),
  );
});

afterEach(removeTestBridge);

const settle = () =>
  act(async () => {
    for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
  });
const q = (sel: string) => document.querySelector<HTMLElement>(sel);
const current = () => q('[data-page-tab][aria-current="page"]')?.dataset.pageTab;

it("keeps the page picked while the skipped profile is written", async () => {
  const { App } = await import("../shell/App");
  await (await import("../lib/lazy")).loadEveryPart();
  await act(async () => {
    render(<App />, { container: q("#root")! });
  });
  await settle();
  const skip = [...document.querySelectorAll<HTMLButtonElement>('[data-setup="welcome"] button')].find((b) => b.textContent === "Skip setup");
  expect(skip).toBeDefined();
  await act(async () => fireEvent.click(skip!));
  expect(q("[data-setup]")).toBeNull();
  expect(current()).toBe("chat");
  await act(async () => fireEvent.click(q('[data-page-tab="workshop"]')!));
  expect(current()).toBe("workshop");
  expect(finishWrite).not.toBeNull();
  await act(async () => finishWrite!());
  await settle();
  expect(current()).toBe("workshop");
});
