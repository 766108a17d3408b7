// End-to-end cases of the staff screens against the real backend, over a
// fixture household with real PDFs and a picture.

import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, truncateSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { withEngineApp } from "./engine-backend.mjs";
import { assert, assertEqual, assertGone, assertSoon, assertStays, test } from "./harness.mjs";

/** A one-page PDF; with `text` its page shows that line, without it the page is blank. */
export function makePdf(text) {
  const stream = text ? `BT /F1 18 Tf 72 720 Td (${text}) Tj ET` : "";
  const objects = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
    `<< /Length ${stream.length} >>\nstream\n${stream}\nendstream`,
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  ];
  let out = "%PDF-1.4\n";
  const offsets = [];
  objects.forEach((body, i) => {
    offsets.push(out.length);
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const o of offsets) out += `${String(o).padStart(10, "0")} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return out;
}

// A 1×1 PNG.
const PNG = Buffer.from(
  "89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c4890000000d49444154789c6360f8cf00000301010018dd8db40000000049454e44ae426082",
  "hex",
);

function fixtureHousehold(home) {
  const receipts = join(home, "Tovrin", "Receipts");
  mkdirSync(join(receipts, "Groceries"), { recursive: true });
  writeFileSync(join(receipts, "statement.pdf"), makePdf("Statement for March: 42.10"));
  writeFileSync(join(receipts, "scan.pdf"), makePdf(null));
  writeFileSync(join(receipts, "till.png"), PNG);
  writeFileSync(join(receipts, "Groceries", "list.md"), "# Groceries\n- rice\n");
}

const MODELS = ["Library", "Application Support", "Tovrin", "models"];

// What the test engine answers, each reply picked by a word of the question.
const DRAFT = "---\nname: Bike Shed\ndescription: Keeps the household's bike notes.\nfolders:\n  - ~/Tovrin/Bikes\n---\nAnswer from the bike notes. Cite file names.";
const REFUSED = "---\nname: Loose Papers\ndescription: Reads anything.\nfolders:\n  - ~/Documents\n---\nRead it all.";
const RECIPE =
  "New recipe, not from your files.\n```recipe\n# Lentil soup\n\nServes 2.\n\n- 200 g red lentils\n- 1 onion\n- 1 l water\n\n1. Chop the onion and soften it.\n2. Add the red lentils and the water, and simmer for 20 minutes.\n```";
const SCRIPT = [
  { match: "zebra-bikes", content: `One job: the bike notes.\n\n\`\`\`tovrin-agent\n${DRAFT}\n\`\`\`` },
  { match: "zebra-refuse", content: `A draft.\n\n\`\`\`tovrin-agent\n${REFUSED}\n\`\`\`` },
  { match: "zebra-soup", content: RECIPE },
  { match: "zebra-pantry", content: "Here is the list.\n```pantry\n- rice\n- oats\n```" },
  { match: "This picture is one of a household's own files", content: "A till receipt from the corner shop.\nTotal 4.20\n2026-03-02" },
];

function scriptFile() {
  const dir = mkdtempSync(join(tmpdir(), "tovrin-e2e-script-"));
  const file = join(dir, "script.json");
  writeFileSync(file, JSON.stringify(SCRIPT));
  return { file, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

export function staffCases({ exe, startApp, ready }) {
  const invoke = (page, cmd, args = {}) => page.evaluate(([c, a]) => window.__TOVRIN_INTERNALS__.invoke(c, a), [cmd, args]);
  const openStaff = async (page) => {
    await page.click('[data-page-tab="household"]');
    await page.click('.sidebar [data-section="staff"]');
    await page.waitForFunction(() => document.querySelector("[data-main] h1")?.textContent === "Staff");
  };
  const card = (page, id) => page.locator(`[data-staff="${id}"]`);

  test("staff: the cards show the folder figures, and the colour dialog rewrites AGENT.md", async (env) => {
    const app = await startApp(fixtureHousehold);
    try {
      const page = await ready(env, app);
      await openStaff(page);
      const stats = await invoke(page, "agent_folder_stats", { id: "home-accountant" });
      const receipts = stats.find((s) => s.folder.endsWith("/Tovrin/Receipts"));
      assert(receipts, `figures of Receipts: ${JSON.stringify(stats)}`);
      assertEqual([receipts.pending, receipts.skipped_kinds.includes("PDF with no text")], [1, true]);
      const line = card(page, "home-accountant").locator("[data-folder-line]");
      await page.waitForFunction(() => /picture to describe/.test(document.querySelector('[data-staff="home-accountant"] [data-folder-line]')?.textContent ?? ""));
      const text = await line.textContent();
      assert(text.includes(`Receipts ${receipts.readable} file${receipts.readable === 1 ? "" : "s"} read · 1 picture to describe`), text);
      assert(/files? not read \([^)]*PDF with no text/.test(text), text);

      const agentMd = join(app.home, "Tovrin", "Agents", "home-accountant", "AGENT.md");
      await card(page, "home-accountant").locator("button.avatar-button").click();
      await page.fill("#look-initials", "a b c");
      await assertSoon(() => page.inputValue("#look-initials"), "AB");
      await page.click('button[aria-label="Colour: Teal"]');
      await page.click('.look-dialog button:text-is("Save")');
      await page.waitForFunction(() => !document.querySelector(".look-dialog"));
      const saved = readFileSync(agentMd, "utf8");
      assert(/^color: "?#2f8078"?$/m.test(saved) && /^initials: "?AB"?$/m.test(saved), saved);
      await card(page, "home-accountant").locator("button.avatar-button").click();
      await page.click('.look-dialog button:text-is("Back to Automatic")');
      await page.waitForFunction(() => !document.querySelector(".look-dialog"));
      const plain = readFileSync(agentMd, "utf8");
      assert(!/^color:/m.test(plain) && !/^initials:/m.test(plain), plain);
      assertEqual(page.problems.filter((p) => p.startsWith("page error")), [], "page errors");
      await page.closeAll();
    } finally {
      await app.stop();
    }
  });

  test("staff: the folders dialog names a nested folder and saving makes the new one", async (env) => {
    const app = await startApp(fixtureHousehold);
    try {
      const page = await ready(env, app);
      await openStaff(page);
      await card(page, "home-accountant").locator('button:text-is("Change")').click();
      const dialog = page.locator(".folders-dialog");
      await dialog.locator('label:has-text("Groceries") input').first().check();
      await dialog.locator(".nested-note").waitFor();
      await assertSoon(() => dialog.locator(".nested-note").textContent(), "Already included in a folder above it: Receipts/Groceries.");
      await page.fill("#add-folder", "~/Documents");
      await page.press("#add-folder", "Enter");
      await assertSoon(() => dialog.locator('[role="alert"]').first().textContent(), "Folders must be inside your Tovrin folder.");
      await page.fill("#add-folder", "Tovrin/Wine/");
      await page.press("#add-folder", "Enter");
      await assertSoon(() => dialog.locator('label[title="~/Tovrin/Wine"] input').isChecked(), true, "the typed folder is ticked");
      await dialog.locator('button:text-is("Save")').click();
      await page.waitForFunction(() => !document.querySelector(".folders-dialog"));
      assert(existsSync(join(app.home, "Tovrin", "Wine")), "the new folder was made");
      const member = (await invoke(page, "list_agents")).find((m) => m.id === "home-accountant");
      assert(member.folders.includes("~/Tovrin/Wine"), JSON.stringify(member.folders));
      await page.closeAll();
    } finally {
      await app.stop();
    }
  });

  test("staff: the model picker names a missing model; Add on Wine Cellar keeps an existing note", async (env) => {
    const app = await startApp((home) => {
      fixtureHousehold(home);
      mkdirSync(join(home, "Tovrin", "Wine"), { recursive: true });
      writeFileSync(join(home, "Tovrin", "Wine", "README.md"), "our own note\n");
    });
    try {
      const page = await ready(env, app);
      await invoke(page, "set_agent_model", { id: "home-chef", model: "Gone-Model-Q4.gguf" });
      await openStaff(page);
      const chef = card(page, "home-chef");
      await chef.locator('option:text-is("Gone-Model-Q4.gguf (not installed)")').waitFor({ state: "attached" });
      await assertSoon(async () => (await chef.textContent()).includes("That model is no longer installed, so this staff member uses the model in use."), true);
      await chef.locator("select").selectOption("");
      await page.waitForFunction(() => !/no longer installed/.test(document.querySelector('[data-staff="home-chef"]')?.textContent ?? ""));
      const md = readFileSync(join(app.home, "Tovrin", "Agents", "home-chef", "AGENT.md"), "utf8");
      assert(!/^model:/m.test(md), md);

      const wine = page.locator('[data-template="wine-cellar"]');
      await wine.locator('button:text-is("Add")').click();
      await wine.locator('[role="status"]').waitFor();
      await assertSoon(() => wine.locator('[role="status"]').textContent(), "Wine Cellar added. Put its notes in your Wine folder.");
      assertEqual(readFileSync(join(app.home, "Tovrin", "Wine", "README.md"), "utf8"), "our own note\n");
      assert(readFileSync(join(app.home, "Tovrin", "Wine", "Cellar.md"), "utf8").startsWith("# Cellar\n"));
      await wine.locator(".badge-label:text-is('On staff')").waitFor();
      await assertSoon(() => wine.locator("button").textContent(), "Talk");
      await page.closeAll();
    } finally {
      await app.stop();
    }
  });

  test("staff files: deleting a member asks first and the list drops it", async (env) => {
    const app = await startApp(fixtureHousehold);
    try {
      const page = await ready(env, app);
      await page.click('[data-page-tab="workshop"]');
      await page.click('.sidebar [data-section="agents"]');
      await page.click('.staff-files-list button:has-text("Garden")');
      await page.click('button:text-is("Delete Staff Member")');
      const confirm = page.locator('[role="alertdialog"]');
      await confirm.waitFor();
      await assertSoon(() => confirm.locator("h2").first().textContent(), "Delete this staff member?");
      await confirm.locator('button:has-text("Delete Garden")').click();
      await page.waitForFunction(() => ![...document.querySelectorAll(".staff-files-list li")].some((li) => /Garden/.test(li.textContent ?? "")));
      assert(!existsSync(join(app.home, "Tovrin", "Agents", "garden-lawn")), "the member's folder is gone");
      await page.closeAll();
    } finally {
      await app.stop();
    }
  });

  const engineOn = async (page, file) => {
    await page.click("[data-engine-button]");
    await page.click(`[data-model-item="${file}"]`);
    await page.waitForFunction(() => /^On · /.test(document.querySelector("[data-engine-button] .engine-text")?.textContent ?? ""), null, { timeout: 15000 });
  };
  const send = async (page, text) => {
    await page.fill("#message-box", text);
    await page.keyboard.press("Enter");
  };
  const withScriptedEngine = async (env, body, prepare) => {
    const script = scriptFile();
    try {
      await withEngineApp(env, { exe, startApp, ready }, body, { TOVRIN_FAKE_SCRIPT: script.file }, (home) => {
        fixtureHousehold(home);
        prepare?.(home);
      });
    } finally {
      script.remove();
    }
  };

  test("staff with the test engine: a Builder draft adds a member in a new chat; a refused draft shows its error", async (env) => {
    await withScriptedEngine(env, async (page, app) => {
      await engineOn(page, "tiny-chat-Q4_K_M.gguf");
      await openStaff(page);
      await page.click('section[aria-labelledby="staff-on"] button:text-is("Add Staff")');
      await page.waitForFunction(() => document.querySelector("[data-chat-title]")?.textContent === "Builder");
      await send(page, "A helper for the bikes, zebra-bikes");
      const draft = page.locator("[data-draft-card]");
      await draft.waitFor({ timeout: 20000 });
      await assertSoon(() => draft.locator(".staff-name").textContent(), "Bike Shed Draft staff member");
      await assertSoon(() => draft.locator(".staff-folders").textContent(), "reads Bikes");
      await assertSoon(() => draft.locator("pre").textContent(), DRAFT);
      await draft.locator('button:text-is("Add This Staff Member")').click();
      const opened = page.waitForFunction(() => document.querySelector("[data-chat-title]")?.textContent === "Bike Shed");
      await assertStays(() => page.locator('[data-role="user"]').count(), 0, opened, "a new chat");
      assert(existsSync(join(app.home, "Tovrin", "Agents", "bike-shed", "AGENT.md")), "the member's file");
      await assertSoon(async () => (await invoke(page, "list_agents")).some((m) => m.id === "bike-shed"), true, "listed");

      await openStaff(page);
      await card(page, "bike-shed").waitFor();
      await page.click('section[aria-labelledby="staff-on"] button:text-is("Add Staff")');
      await send(page, "Something broader, zebra-refuse");
      const refusal = page.locator(".draft-refused");
      await refusal.waitFor({ timeout: 20000 });
      const refused = assertSoon(() => refusal.textContent(), "A folder must be inside your Tovrin folder. ~/Documents is not.");
      await assertStays(() => page.locator("[data-draft-card]").count(), 0, refused, "a refused draft shows no card");
      assertEqual(page.problems.filter((p) => p.startsWith("page error")), [], "page errors");
    });
  });

  test("staff with the test engine: a home chef recipe saves into Recipes once; a pantry block without a pantry file keeps the plain header", async (env) => {
    await withScriptedEngine(env, async (page, app) => {
      await engineOn(page, "tiny-chat-Q4_K_M.gguf");
      await openStaff(page);
      // The model picker sets the model line, then Talk opens the chef's chat.
      const chef = card(page, "home-chef");
      await chef.locator("select").selectOption("tiny-chat-Q4_K_M.gguf");
      await page.waitForFunction(() => /Tovrin switches to it when you talk to this staff member\./.test(document.querySelector('[data-staff="home-chef"]')?.textContent ?? ""));
      const md = readFileSync(join(app.home, "Tovrin", "Agents", "home-chef", "AGENT.md"), "utf8");
      assert(/^model: "?tiny-chat-Q4_K_M\.gguf"?$/m.test(md), md);
      await chef.locator('button:text-is("Talk")').click();
      await page.waitForFunction(() => document.querySelector("[data-chat-title]")?.textContent === "Home Chef");
      await send(page, "Something new with lentils, zebra-soup");
      const block = page.locator('[data-role="assistant"] [data-code-block]').first();
      await block.waitFor({ timeout: 30000 });
      await assertSoon(() => block.locator(".code-label").textContent(), "New recipe, not from your files");
      const save = block.locator('button:text-is("Save to Recipes")');
      await save.click();
      const saved = block.locator('button:text-is("Saved")');
      await saved.waitFor();
      await assertSoon(() => saved.isDisabled(), true, "Saved stays disabled");
      await page.waitForFunction(() => [...document.querySelectorAll(".notice-text")].some((n) => n.textContent === "Saved in Recipes as Lentil soup."));
      const recipe = readFileSync(join(app.home, "Tovrin", "Recipes", "Lentil soup.md"), "utf8");
      assert(recipe.includes("- 200 g red lentils"), recipe);

      await openStaff(page);
      await card(page, "garden-lawn").locator('button:text-is("Talk")').click();
      await page.waitForFunction(() => document.querySelector("[data-chat-title]")?.textContent === "Garden & Lawn");
      await send(page, "What do we have, zebra-pantry");
      const pantry = page.locator('[data-role="assistant"] [data-code-block]').first();
      await pantry.waitFor({ timeout: 30000 });
      await assertSoon(() => pantry.locator(".code-label").textContent(), "Pantry");
      await assertSoon(() => pantry.locator("button").allTextContents(), ["Copy code"]);
      assertEqual(readdirSync(join(app.home, "Tovrin", "Recipes")).filter((f) => f.endsWith(".md")).sort(), ["Lentil soup.md"]);
      assertEqual(page.problems.filter((p) => p.startsWith("page error")), [], "page errors");
    });
  });

  test("staff with the test engine: Describe has a model that can see describe the waiting picture", async (env) => {
    await withScriptedEngine(
      env,
      async (page) => {
        await engineOn(page, "gemma-3-4b-it-Q4_K_M.gguf");
        await openStaff(page);
        const accountant = card(page, "home-accountant");
        const pending = accountant.locator(".figure-pending");
        await pending.waitFor();
        assertEqual(
          await pending.getAttribute("title"),
          "No staff member can read these pictures until they are described. Tovrin does it when a model that can see is on and not busy, or press Describe.",
        );
        const link = accountant.locator('[data-describe] button:text-is("Describe 1 picture")');
        assertEqual(
          await link.getAttribute("title"),
          "Has a model that can see look at each waiting picture once. Tovrin keeps the descriptions in its own folder, not next to your pictures. A description can be wrong.",
        );
        await assertGone(() => accountant.locator("[data-describe]").count(), 0, async () => {
          await link.click();
          await page.waitForFunction(
            () => /1 picture described/.test(document.querySelector('[data-staff="home-accountant"] [data-folder-line]')?.textContent ?? ""),
            null,
            { timeout: 20000 },
          );
        }, "nothing waits any more");
        assertEqual(page.problems.filter((p) => p.startsWith("page error")), [], "page errors");
      },
      (home) => {
        // The catalog knows its model that can see by name and size: a sparse file of that size.
        const gemma = join(home, ...MODELS, "gemma-3-4b-it-Q4_K_M.gguf");
        writeFileSync(gemma, "GGUF test model");
        truncateSync(gemma, 2489757856);
        writeFileSync(join(home, ...MODELS, "gemma-3-4b-it-mmproj-f16.gguf"), "GGUF test projector");
      },
    );
  });
}
