// The window's page in a real browser with a scripted stand-in for the host:
// the start view with a recent list, a project with sheet warnings, a run
// with progress pushes, success and failure results and the settings sheet,
// in both languages and both themes at the minimum window size.
//
//   node page_test.mjs <webui/index.html> <texts.json> <playwright-core dir> <chromium> <artifacts>
//
// Exits 77 when the browser or playwright-core is missing.
import { createRequire } from "node:module";
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { pathToFileURL } from "node:url";
import assert from "node:assert/strict";

const [page_file, texts_file, playwright_dir, chromium, artifacts] = process.argv.slice(2);
if (!existsSync(chromium) || !existsSync(playwright_dir)) {
  console.log(`skipped: needs ${chromium} and ${playwright_dir}`);
  process.exit(77);
}
const { chromium: launcher } = createRequire(playwright_dir + "/")("playwright-core");
const TEXTS = JSON.parse(readFileSync(texts_file, "utf8"));
mkdirSync(artifacts, { recursive: true });

const fill = (text, values) => text.replace(/\{(\w+)\}/g, (whole, name) => (name in values ? String(values[name]) : whole));

function recentEntries(count) {
  return Array.from({ length: count }, (_, i) => ({
    name: `Shoot${i}`,
    path: `/Volumes/SSD${i}/Shoot${i}`,
    volume: i === 1 ? "" : `SSD${i}`,
    volume_uuid: `U${i}`,
    exported_at: i === 2 ? "" : "2026-09-26T14:03:59",
    xml: "",
    connected: i !== 1,
  }));
}

function project(lang, warnings) {
  return {
    name: "ShootA <b>",
    path: "/Volumes/SSD/ShootA <b>",
    videos: 12,
    wavs: 10,
    sheets: warnings ? 0 : 1,
    sheet_missing: warnings ? ["テイク", "判定"] : [],
    clips: lang === "ja" ? "素材 12" : "12 clips",
    audio: lang === "ja" ? "音声 10" : "10 audio",
    sheets_word: lang === "ja" ? "表 0" : "0 sheets",
  };
}

// The stand-in host: answers each call from `answers` (by method) and records it.
function hostScript(boot, answers) {
  return `
    window.__calls = [];
    const answers = ${JSON.stringify(answers)};
    answers.boot = ${JSON.stringify(boot)};
    window.webkit = { messageHandlers: { tavel: { postMessage(message) {
      window.__calls.push(message);
      const value = message.method in answers ? answers[message.method] : null;
      setTimeout(() => window.tavelReply(message.id, true, value), 0);
    } } } };`;
}

async function scenario(browser, lang, theme) {
  const text = TEXTS[lang];
  const t = (key, values = {}) => fill(text[key], values);
  const boot = {
    theme, lang, gap: 500, per_cut: false, project: null, recent: recentEntries(7), recent_shown: 5,
    notify: { status: "not_determined", on: false }, version: "1.0.1", release_date: "2026-09-26",
    lang_used: lang, text,
  };
  const answers = {
    set_project: project(lang, true), busy: true, run: null, set_options: null, set_theme: null,
    set_lang: { lang_used: "en", text: TEXTS.en }, recent: recentEntries(7), seen: null,
  };
  const context = await browser.newContext({ viewport: { width: 520, height: 560 } });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  await page.addInitScript(hostScript(boot, answers));
  await page.goto(pathToFileURL(page_file).href);
  const shot = (name) => page.screenshot({ path: `${artifacts}/${lang}-${theme}-${name}.png` });
  const textOf = (selector) => page.locator(selector).first().textContent();
  const calls = (method) => page.evaluate((m) => window.__calls.filter((c) => c.method === m), method);

  // Start view: texts from the table, five recent entries until unfolded.
  await page.waitForFunction(() => document.getElementById("drop-title").textContent.length > 0);
  assert.equal(await textOf("#drop-title"), t("drop_title"));
  assert.equal(await textOf("#choose"), t("choose"));
  assert.equal(await page.locator(".recent-item").count(), 5);
  assert.equal(await textOf(".recent-item.offline .badge"), t("recent_offline", { volume: "Shoot1" }));
  assert.match(await page.locator(".recent-item").nth(2).textContent(), new RegExp(t("recent_never")));
  await page.getByText(t("recent_show_all")).click();
  assert.equal(await page.locator(".recent-item").count(), 7);
  await page.getByText(t("recent_show_less")).click();
  assert.equal(await page.locator(".recent-item").count(), 5);
  await page.getByText(t("recent_clear"), { exact: true }).click();
  assert.equal(await textOf(".dialog p"), t("recent_clear_body"));
  await page.getByText(t("cancel")).click();
  assert.equal((await calls("clear_recent")).length, 0);
  await shot("start");

  // A drop that yields no path shows the failure; one with a path opens it.
  await page.evaluate((m) => window.rtDropped("", m), t("log_drop_path_failed"));
  assert.equal(await textOf("#drop-error"), t("err_drop"));
  await page.evaluate(() => window.rtDropped("/Volumes/SSD/ShootA <b>", "[drop] /Volumes/SSD/ShootA <b>"));
  await page.waitForSelector(".project");
  assert.deepEqual((await calls("set_project"))[0].params, ["/Volumes/SSD/ShootA <b>"]);
  assert.equal(await textOf(".project-name"), "ShootA <b>", "names are shown as text, never as markup");
  assert.equal(await textOf(".summary"), t("summary", { clips: project(lang, true).clips, audio: project(lang, true).audio, sheets: project(lang, true).sheets_word }));
  const warning = await textOf(".warning");
  assert.ok(warning.includes(t("no_sheet")), warning);
  assert.ok(warning.includes(lang === "ja" ? "「テイク」「判定」" : "“テイク”, “判定”"), warning);
  assert.equal(await textOf(".warning button"), t("export_template_now"));
  assert.equal(await textOf("#run"), t("organize"));
  await shot("project");

  // A run with progress pushes.
  await page.click("#run");
  assert.equal(await textOf("#run"), t("organizing"));
  assert.deepEqual((await calls("run"))[0].params, [500, false]);
  await page.evaluate(() => window.rtProgress({ stage: "analyze", done: 4.5, total: 12, reused: 3, fresh_total: 9,
    fresh_done: 1, elapsed_s: 75, remain_s: null, key: "stage_analyze" }));
  assert.equal(await textOf(".progress .stage"), t("stage_analyze"));
  const numbers = await textOf(".progress .numbers");
  assert.ok(numbers.includes(t("prog_clips", { done: 4, total: 12 })), numbers);
  assert.ok(numbers.includes(t("prog_remain_calc")), numbers);
  assert.equal(await textOf(".progress .split"), t("prog_split", { reused: 3, fresh: 9 }));
  await page.evaluate(() => window.rtProgress({ stage: "build", done: 12, total: 12, reused: 3, fresh_total: 9,
    fresh_done: 9, elapsed_s: 187, remain_s: 5, key: "stage_build" }));
  assert.equal(await textOf(".progress .stage"), t("stage_build"));
  await page.evaluate(() => window.rtLog("== run ShootA\n"));
  await shot("progress");

  // Success, then a failure that asks for another folder.
  await page.evaluate(() => window.rtDone({ ok: true, message: "TAVEL_TOOLS/ShootA.xml · 12 cuts · 3m 07s",
    out_dir: "/o", xml: "/o/ShootA.xml", needs_out_dir: false }));
  assert.equal(await textOf(".result h2"), t("result_ok"));
  assert.equal(await textOf(".result .message"), "TAVEL_TOOLS/ShootA.xml · 12 cuts · 3m 07s");
  assert.equal(await textOf("#run"), t("organize_again"));
  await page.getByText(t("details")).click();
  assert.equal(await textOf(".log"), "== run ShootA\n");
  await page.getByText(t("reveal")).click();
  assert.equal((await calls("reveal_xml")).length, 1);
  await shot("success");
  await page.evaluate(() => window.rtDone({ ok: false, message: "out: no", out_dir: "", xml: "",
    needs_out_dir: true }));
  assert.equal(await textOf(".result h2"), t("result_ng"));
  assert.equal(await page.locator(".result button", { hasText: t("out_pick") }).count(), 1);
  assert.equal(await page.locator(".result button", { hasText: t("reveal") }).count(), 0);
  await shot("failure");

  // Settings: the gap is checked before it is sent.
  await page.click("#open-settings");
  assert.equal(await textOf("#sheet-title"), t("settings"));
  assert.equal(await textOf(".notify-line .state"), t("notify_unknown"));
  await page.fill("#gap", "-3");
  await page.press("#gap", "Enter");
  assert.equal(await textOf(".sheet .error"), t("err_gap"));
  assert.equal((await calls("set_options")).length, 0);
  await page.fill("#gap", "24");
  await page.press("#gap", "Enter");
  await page.waitForFunction(() => window.__calls.some((c) => c.method === "set_options"));
  assert.deepEqual((await calls("set_options"))[0].params, [24, false]);
  assert.equal(await page.locator(".sheet .error").count(), 0);
  await shot("settings");
  await page.getByRole("radio", { name: text.dark }).click();
  assert.deepEqual((await calls("set_theme"))[0].params, ["dark"]);
  await page.getByRole("radio", { name: text.lang_en }).click();
  await page.waitForFunction(() => document.getElementById("sheet-title").textContent === "Settings");
  assert.equal(await page.evaluate(() => document.documentElement.lang), "en");

  assert.deepEqual(errors, []);
  await context.close();
}

const browser = await launcher.launch({ executablePath: chromium, args: ["--allow-file-access-from-files"] });
try {
  await scenario(browser, "ja", "light");
  await scenario(browser, "en", "dark");
} finally {
  await browser.close();
}
console.log("ok: page scenarios passed");
