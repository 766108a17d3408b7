// The staff screens in the browser preview, on its demo staff and folders.

import { assert, assertEqual, assertSoon, assertStays, openPage, test } from "./harness.mjs";

const backend = (page, cmd, args = {}) => page.evaluate(([c, a]) => window.__tovrinPreview.call(c, a), [cmd, args]);

async function start(env) {
  const page = await openPage(env.browser, env.url + "/");
  await page.waitForSelector("[data-main]");
  await page.waitForFunction(() => !document.querySelector("[data-splash]"), null, { timeout: 30000 });
  await page.click('[data-setup="welcome"] button:text-is("Skip setup")');
  await page.waitForFunction(() => !document.querySelector("[data-setup]"));
  return page;
}

async function toStaff(page) {
  await page.click('[data-page-tab="household"]');
  await page.click('.sidebar [data-section="staff"]');
  await page.waitForFunction(() => document.querySelector("[data-main] h1")?.textContent === "Staff");
}

async function open(env) {
  const page = await start(env);
  await toStaff(page);
  return page;
}

/** Stores a chat with one question and one answer, then opens it from the chat search. */
async function openStoredChat(page, { title, agentId, reply }) {
  await backend(page, "save_conversation", {
    title,
    agentId,
    messages: [
      { role: "user", content: title },
      { role: "assistant", content: reply },
    ],
  });
  await page.click('[data-page-tab="chat"]');
  await page.fill(".chat-search", title);
  await page.waitForFunction(() => document.querySelector("[data-chat-search] .group-heading")?.textContent === "1 found");
  await page.click("[data-chat-search] .chat-open");
  await page.waitForFunction((t) => document.querySelector('[data-role="user"] .bubble')?.textContent === t, title);
  await page.press(".chat-search", "Escape").catch(() => undefined);
}

const DRAFT = "---\nname: Bike Shed\ndescription: Keeps the household's bike notes.\nfolders:\n  - ~/Tovrin/Bikes\n---\nAnswer from the bike notes.";
const fence = (info, body) => "```" + info + "\n" + body + "\n```";

test("preview staff: figures, the colour dialog, the folders dialog and an example", async (env) => {
  const page = await open(env);
  const accountant = page.locator('[data-staff="home-accountant"]');
  await page.waitForFunction(() => /41 files read/.test(document.querySelector('[data-staff="home-accountant"] [data-folder-line]')?.textContent ?? ""));
  assertEqual(
    (await accountant.locator("[data-folder-line] .folder-figures").textContent()).trim(),
    "41 files read, 3 pictures described · 2 pictures to describe · 2 files not read (PDF with no text, heic) · older files not read for each question",
  );

  await accountant.locator("button.avatar-button").click();
  await page.fill("#look-initials", "a b");
  await assertSoon(() => page.inputValue("#look-initials"), "AB");
  await page.click('.look-dialog button:text-is("Save")');
  await page.waitForFunction(() => !document.querySelector(".look-dialog"));
  assertEqual((await accountant.locator(".badge").first().textContent()).trim(), "AB");
  assertEqual((await backend(page, "list_agents")).find((m) => m.id === "home-accountant").initials, "AB");
  await accountant.locator("button.avatar-button").click();
  await page.click('.look-dialog button:text-is("Back to Automatic")');
  await page.waitForFunction(() => !document.querySelector(".look-dialog"));
  const plain = (await backend(page, "list_agents")).find((m) => m.id === "home-accountant");
  assertEqual([plain.color, plain.initials], [null, null]);

  await page.locator('[data-staff="home-chef"] button:text-is("Change")').click();
  const dialog = page.locator(".folders-dialog");
  await dialog.locator('label[title="~/Tovrin/Receipts"] input').check();
  await assertSoon(() => dialog.locator(".nested-note").textContent(), "Already included in a folder above it: Receipts/Groceries.");
  await page.fill("#add-folder", "Wine/..");
  await page.press("#add-folder", "Enter");
  await assertSoon(() => dialog.locator('[role="alert"]').first().textContent(), "Use a plain folder name.");
  await page.fill("#add-folder", "Tovrin/Wine/");
  await page.click('.folders-dialog button:text-is("Add")');
  await assertSoon(() => dialog.locator('label[title="~/Tovrin/Wine"] input').isChecked(), true, "the typed folder is ticked");
  await dialog.locator('button:text-is("Save")').click();
  await page.waitForFunction(() => /Wine/.test(document.querySelector('[data-staff="home-chef"] [data-folder-line]')?.textContent ?? ""));

  const wine = page.locator('[data-template="wine-cellar"]');
  await wine.locator('button:text-is("Add")').click();
  await wine.locator('[role="status"]').waitFor();
  await assertSoon(() => wine.locator('[role="status"]').textContent(), "Wine Cellar added. Put its notes in your Wine folder.");
  await assertSoon(() => wine.locator("button").textContent(), "Talk");
  assertEqual(page.problems, []);
  await page.closeAll();
});

test("preview staff: the model picker, Describe, and the Members page's badge in the colour dialog", async (env) => {
  const page = await start(env);
  await backend(page, "set_agent_model", { id: "garden-lawn", model: "Gone-Model-Q4.gguf" });
  await toStaff(page);
  const garden = page.locator('[data-staff="garden-lawn"]');
  await garden.locator('option:text-is("Gone-Model-Q4.gguf (not installed)")').waitFor({ state: "attached" });
  await assertSoon(async () => (await garden.textContent()).includes("That model is no longer installed, so this staff member uses the model in use."), true);
  await garden.locator("select").selectOption("");
  await page.waitForFunction(() => !/no longer installed/.test(document.querySelector('[data-staff="garden-lawn"]')?.textContent ?? ""));
  assertEqual((await backend(page, "list_agents")).find((m) => m.id === "garden-lawn").model, undefined);

  // The demo has a model that can see, so the waiting pictures get a Describe link; the demo AI is off.
  const accountant = page.locator('[data-staff="home-accountant"]');
  assertEqual(
    await accountant.locator(".figure-pending").getAttribute("title"),
    "No staff member can read these pictures until they are described. Tovrin does it when a model that can see is on and not busy, or press Describe.",
  );
  await accountant.locator('[data-describe] button:text-is("Describe 2 pictures")').click();
  await accountant.locator('[data-describe] [role="alert"]').waitFor();
  assertEqual((await accountant.locator('[data-describe] [role="alert"]').textContent()).trim(), "The AI is off. Turn it on at the bottom left, then try again.");

  await page.click('[data-page-tab="workshop"]');
  await page.click('.sidebar [data-section="members"]');
  await page.click('.member-card button.badge-button');
  const dialog = page.locator(".look-dialog");
  await dialog.waitFor();
  await assertSoon(() => dialog.locator(".dialog-title").textContent(), "Alex");
  await page.fill("#look-initials", "x y");
  await assertSoon(() => page.inputValue("#look-initials"), "XY");
  await page.click('button[aria-label="Colour: Green"]');
  await page.click('.look-dialog button:text-is("Save")');
  await page.waitForFunction(() => !document.querySelector(".look-dialog"));
  const members = async () => JSON.parse((await backend(page, "tovrin_read_text", { rel: "Household/members.json" }))[0]).members;
  const alex = (await members())[0];
  assertEqual([alex.color, alex.initials], ["#3f8a4b", "XY"]);
  await page.click('.member-card button.badge-button');
  await page.click('.look-dialog button:text-is("Back to Automatic")');
  await page.waitForFunction(() => !document.querySelector(".look-dialog"));
  const back = (await members())[0];
  assert(!("color" in back) && !("initials" in back), JSON.stringify(back));
  assertEqual(page.problems, []);
  await page.closeAll();
});

test("preview staff files: deleting a member asks first and the list drops it", async (env) => {
  const page = await start(env);
  await page.click('[data-page-tab="workshop"]');
  await page.click('.sidebar [data-section="agents"]');
  await page.click('.staff-files-list button:has-text("Garden")');
  await page.click('button:text-is("Delete Staff Member")');
  const confirm = page.locator('[role="alertdialog"]');
  await confirm.waitFor();
  await assertSoon(() => confirm.locator("h2").first().textContent(), "Delete this staff member?");
  await confirm.locator('button:has-text("Delete Garden")').click();
  await page.waitForFunction(() => ![...document.querySelectorAll(".staff-files-list li")].some((li) => /Garden/.test(li.textContent ?? "")));
  assert(!(await backend(page, "list_agents")).some((m) => m.id === "garden-lawn"), "the member is gone");
  assertEqual(page.problems, []);
  await page.closeAll();
});

test("preview staff: a Builder draft adds a member in a new chat; a refused draft shows its error", async (env) => {
  const page = await start(env);
  await openStoredChat(page, { title: "A bike helper", agentId: "builder", reply: `One job.\n\n${fence("tovrin-agent", DRAFT)}` });
  const draft = page.locator("[data-draft-card]");
  await draft.waitFor();
  await assertSoon(() => draft.locator(".staff-name").textContent(), "Bike Shed Draft staff member");
  await draft.locator('button:text-is("Add This Staff Member")').click();
  const opened = page.waitForFunction(() => document.querySelector("[data-chat-title]")?.textContent === "Bike Shed");
  await assertStays(() => page.locator('[data-role="user"]').count(), 0, opened, "a new chat");
  await assertSoon(async () => (await backend(page, "list_agents")).some((m) => m.id === "bike-shed"), true, "listed");

  await openStoredChat(page, {
    title: "Something broader",
    agentId: "builder",
    reply: fence("tovrin-agent", "---\nname: Loose Papers\ndescription: Reads anything.\nfolders:\n  - ~/Documents\n---\nRead it all."),
  });
  const refusal = page.locator(".draft-refused");
  await refusal.waitFor();
  const refused = assertSoon(() => refusal.textContent(), "A folder must be inside your Tovrin folder. ~/Documents is not.");
  await assertStays(() => page.locator("[data-draft-card]").count(), 0, refused, "a refused draft shows no card");
  assertEqual(page.problems, []);
  await page.closeAll();
});

test("preview staff: a home chef recipe saves into Recipes once; a pantry block without a pantry file keeps the plain header", async (env) => {
  const page = await start(env);
  await openStoredChat(page, {
    title: "Lentils tonight",
    agentId: "home-chef",
    reply: `New recipe, not from your files.\n${fence("recipe", "# Lentil soup\n\n- 200 g red lentils\n- 1 onion\n\n1. Cook.")}`,
  });
  const block = page.locator('[data-role="assistant"] [data-code-block]').first();
  await assertSoon(() => block.locator(".code-label").textContent(), "New recipe, not from your files");
  await block.locator('button:text-is("Save to Recipes")').click();
  const saved = block.locator('button:text-is("Saved")');
  await saved.waitFor();
  await assertSoon(() => saved.isDisabled(), true, "Saved stays disabled");
  await page.waitForFunction(() => [...document.querySelectorAll(".notice-text")].some((n) => n.textContent === "Saved in Recipes as Lentil soup."));
  await assertSoon(async () => (await backend(page, "tovrin_read_text", { rel: "Recipes/Lentil soup.md" }))[0].includes("- 200 g red lentils"), true, "the recipe file");

  await openStoredChat(page, { title: "What we have", agentId: "garden-lawn", reply: fence("pantry", "- rice\n- oats") });
  const pantry = page.locator('[data-role="assistant"] [data-code-block]').first();
  await assertSoon(() => pantry.locator(".code-label").textContent(), "Pantry");
  await assertSoon(() => pantry.locator("button").allTextContents(), ["Copy code"]);
  assertEqual(page.problems, []);
  await page.closeAll();
});
