// End-to-end cases of the staff screens against the real backend, over a
// fixture household with real PDFs and a picture.

import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { assert, assertEqual, test } from "./harness.mjs";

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

export function staffCases({ startApp, ready }) {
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
      assertEqual(await page.inputValue("#look-initials"), "AB");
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
      assertEqual(await dialog.locator(".nested-note").textContent(), "Already included in a folder above it: Receipts/Groceries.");
      await page.fill("#add-folder", "~/Documents");
      await page.press("#add-folder", "Enter");
      assertEqual(await dialog.locator('[role="alert"]').first().textContent(), "Folders must be inside your Tovrin folder.");
      await page.fill("#add-folder", "Tovrin/Wine/");
      await page.press("#add-folder", "Enter");
      assert(await dialog.locator('label[title="~/Tovrin/Wine"] input').isChecked(), "the typed folder is ticked");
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
      assert((await chef.textContent()).includes("That model is no longer installed, so this staff member uses the model in use."));
      await chef.locator("select").selectOption("");
      await page.waitForFunction(() => !/no longer installed/.test(document.querySelector('[data-staff="home-chef"]')?.textContent ?? ""));
      const md = readFileSync(join(app.home, "Tovrin", "Agents", "home-chef", "AGENT.md"), "utf8");
      assert(!/^model:/m.test(md), md);

      const wine = page.locator('[data-template="wine-cellar"]');
      await wine.locator('button:text-is("Add")').click();
      await wine.locator('[role="status"]').waitFor();
      assertEqual(await wine.locator('[role="status"]').textContent(), "Wine Cellar added. Put its notes in your Wine folder.");
      assertEqual(readFileSync(join(app.home, "Tovrin", "Wine", "README.md"), "utf8"), "our own note\n");
      assert(readFileSync(join(app.home, "Tovrin", "Wine", "Cellar.md"), "utf8").startsWith("# Cellar\n"));
      await wine.locator(".badge-label:text-is('On staff')").waitFor();
      assertEqual(await wine.locator("button").textContent(), "Talk");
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
      assertEqual(await confirm.locator("h2").first().textContent(), "Delete this staff member?");
      await confirm.locator('button:has-text("Delete Garden")').click();
      await page.waitForFunction(() => ![...document.querySelectorAll(".staff-files-list li")].some((li) => /Garden/.test(li.textContent ?? "")));
      assert(!existsSync(join(app.home, "Tovrin", "Agents", "garden-lawn")), "the member's folder is gone");
      await page.closeAll();
    } finally {
      await app.stop();
    }
  });
}
