// Steps the memory cases share in the preview and against the backend.

async function workshop(page, section) {
  await page.click('[data-page-tab="workshop"]');
  await page.click(`.sidebar [data-section="${section}"]`);
}

/** Workshop > Move in, reached from Settings as the household reaches it. */
export async function toMoveIn(page) {
  await workshop(page, "general");
  await page.click('button:text-is("Move In from Another Assistant")');
  await page.waitForFunction(() => document.querySelector("[data-main] h1")?.textContent === "Move in from another assistant");
}

/** Saves one pasted reply from Another assistant; answers the notice's text. */
export async function moveInOnce(page, reply) {
  await page.selectOption("#movein-from", "Another assistant");
  await page.fill(".movein-reply", reply);
  await page.click('button:text-is("Save into Memory")');
  await page.waitForFunction(() => document.querySelector(".movein-reply")?.value === "");
  const all = await page.$$eval(".notice-text", (els) => els.map((e) => e.textContent));
  return all[all.length - 1];
}

