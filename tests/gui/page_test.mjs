// The window's page in a real browser with a scripted stand-in for the host:
// the start view with a recent list, a project with sheet warnings, a run
// with progress pushes, success and failure results and the settings sheet,
// in both languages and both themes at the minimum window size.
//
//   node page_test.mjs <webui/index.html> <texts.json> <chromium> <chromedriver> <artifacts>
//
// The browser is driven through chromedriver over plain WebDriver (webdriver.mjs).
// Exits 77 when the browser or chromedriver is missing.
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { pathToFileURL } from "node:url";
import assert from "node:assert/strict";
import { Driver, KEY } from "./webdriver.mjs";

const [page_file, texts_file, chromium, chromedriver, artifacts] = process.argv.slice(2);
const missing = [chromium, chromedriver].filter((path) => !existsSync(path));
if (missing.length > 0) {
  console.log(`skipped: ${missing.join(" and ")} missing (Debian packages chromium, chromium-driver)`);
  process.exit(77);
}
const TEXTS = JSON.parse(readFileSync(texts_file, "utf8"));
mkdirSync(artifacts, { recursive: true });
const WIDTH = 520;
const HEIGHT = 560;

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

// Runs in the page before its modules: records page errors (uncaught errors,
// rejected promises nobody handled, scripts that failed to load) in
// window.__errors, and stands in for the host, answering each call from
// `answers` (by method) and recording it in window.__calls.
function initScript(boot, answers) {
  return `
    window.__errors = [];
    window.addEventListener("error", (event) => window.__errors.push(event.target === window
      ? String(event.error || event.message) : "failed to load " + (event.target.src || event.target.href)), true);
    window.addEventListener("unhandledrejection", (event) => window.__errors.push("unhandled: " + String(event.reason)));
    window.__calls = [];
    const answers = ${JSON.stringify(answers)};
    answers.boot = ${JSON.stringify(boot)};
    window.webkit = { messageHandlers: { tavel: { postMessage(message) {
      window.__calls.push(message);
      const value = message.method in answers ? answers[message.method] : null;
      setTimeout(() => window.tavelReply(message.id, true, value), 0);
    } } } };`;
}

function browserOptions() {
  const args = ["--headless=new", "--allow-file-access-from-files", "--hide-scrollbars"];
  // Chromium refuses to start its sandbox as root (as in a container).
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  return { browserName: "chrome", "goog:chromeOptions": { binary: chromium, args } };
}

async function scenario(driver, lang, theme) {
  const text = TEXTS[lang];
  const t = (key, values = {}) => fill(text[key], values);
  const boot = {
    theme, lang, gap: 500, per_cut: false, project: null, recent: recentEntries(7), recent_shown: 5,
    notify: { status: "not_determined", on: false }, version: "1.0.1", release_date: "2026-09-26",
    lang_used: lang, text, sync_trust: "waveform", formats: ["xmeml"],
  };
  const answers = {
    set_project: project(lang, true), busy: true, run: null, set_options: null, set_sync_trust: null, set_ltc: null, set_multicam: null, set_recorder_tracks: null, set_formats: null, set_theme: null,
    set_lang: { lang_used: "en", text: TEXTS.en }, recent: recentEntries(7), seen: null,
  };
  const page = await driver.newSession(browserOptions());
  // Every view is photographed, and none may need sideways scrolling: a
  // word too long for the narrowest window would push the page wider.
  const shot = async (name) => {
    await page.screenshot(`${artifacts}/${lang}-${theme}-${name}.png`);
    const [scroll, inner] = await page.execute(() => [document.documentElement.scrollWidth, window.innerWidth]);
    assert.ok(scroll <= inner, `${name}: the page is ${scroll} px wide in a ${inner} px window`);
  };
  const textOf = (selector) => page.textOf(selector);
  const count = (selector, hasText = "") =>
    page.execute((s, h) => [...document.querySelectorAll(s)].filter((node) =>
      node.textContent.toLowerCase().includes(h.toLowerCase())).length, selector, hasText);
  const calls = (method) => page.execute((m) => window.__calls.filter((c) => c.method === m), method);
  try {
    await page.cdp("Emulation.setDeviceMetricsOverride", { width: WIDTH, height: HEIGHT, deviceScaleFactor: 1, mobile: false });
    await page.cdp("Page.addScriptToEvaluateOnNewDocument", { source: initScript(boot, answers) });
    await page.navigate(pathToFileURL(page_file).href);
    assert.deepEqual(await page.execute(() => [window.innerWidth, window.innerHeight]), [WIDTH, HEIGHT]);

    // Start view: texts from the table, five recent entries until unfolded.
    await page.waitFor(() => document.getElementById("drop-title").textContent.length > 0);
    assert.equal(await textOf("#drop-title"), t("drop_title"));
    assert.equal(await textOf("#choose"), t("choose"));
    assert.equal(await count(".recent-item"), 5);
    assert.equal(await textOf(".recent-item.offline .badge"), t("recent_offline", { volume: "Shoot1" }));
    assert.match(await page.execute(() => document.querySelectorAll(".recent-item")[2].textContent), new RegExp(t("recent_never")));
    await page.click(page.byText(t("recent_show_all")));
    assert.equal(await count(".recent-item"), 7);
    await page.click(page.byText(t("recent_show_less")));
    assert.equal(await count(".recent-item"), 5);
    await page.click(page.byText(t("recent_clear"), { exact: true }));
    assert.equal(await textOf(".dialog p"), t("recent_clear_body"));
    await page.click(page.byText(t("cancel")));
    assert.equal((await calls("clear_recent")).length, 0);
    await shot("start");

    // A drop that yields no path shows the failure; one with a path opens it.
    await page.execute((m) => window.rtDropped("", m), t("log_drop_path_failed"));
    assert.equal(await textOf("#drop-error"), t("err_drop"));
    await page.execute(() => window.rtDropped("/Volumes/SSD/ShootA <b>", "[drop] /Volumes/SSD/ShootA <b>"));
    await page.waitFor(() => document.querySelector(".project"));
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
    await page.click(page.css("#run"));
    assert.equal(await textOf("#run"), t("organizing"));
    assert.deepEqual((await calls("run"))[0].params, [500, false]);
    await page.execute(() => window.rtProgress({ stage: "analyze", done: 4.5, total: 12, reused: 3, fresh_total: 9,
      fresh_done: 1, elapsed_s: 75, remain_s: null, key: "stage_analyze" }));
    assert.equal(await textOf(".progress .stage"), t("stage_analyze"));
    const numbers = await textOf(".progress .numbers");
    // The total carries its counted noun, as the host words counts.
    assert.ok(numbers.includes(lang === "ja" ? "素材 4 / 12" : "4 / 12 clips"), numbers);
    assert.ok(numbers.includes(t("prog_remain_calc")), numbers);
    assert.equal(await textOf(".progress .split"), t("prog_split", { reused: 3, fresh: 9 }));
    await page.execute(() => window.rtProgress({ stage: "build", done: 12, total: 12, reused: 3, fresh_total: 9,
      fresh_done: 9, elapsed_s: 187, remain_s: 5, key: "stage_build" }));
    assert.equal(await textOf(".progress .stage"), t("stage_build"));
    await page.execute(() => window.rtLog("== run ShootA\n"));
    await shot("progress");

    // Success, then a failure that asks for another folder.
    await page.execute(() => window.rtDone({ ok: true, message: "TAVEL_TOOLS/ShootA.xml · 12 cuts · 3m 07s",
      out_dir: "/o", xml: "/o/ShootA.xml", needs_out_dir: false }));
    assert.equal(await textOf(".result h2"), t("result_ok"));
    assert.equal(await textOf(".result .message"), "TAVEL_TOOLS/ShootA.xml · 12 cuts · 3m 07s");
    assert.equal(await textOf("#run"), t("organize_again"));
    await page.click(page.byText(t("details")));
    assert.equal(await textOf(".log"), "== run ShootA\n");
    await page.click(page.byText(t("reveal")));
    assert.equal((await calls("reveal_xml")).length, 1);
    await page.click(page.byText(t("report_html"), { exact: true }));
    assert.equal((await calls("open_html_report")).length, 1);
    await shot("success");
    await page.execute(() => window.rtDone({ ok: false, message: "out: no", out_dir: "", xml: "",
      needs_out_dir: true }));
    assert.equal(await textOf(".result h2"), t("result_ng"));
    assert.equal(await count(".result button", t("out_pick")), 1);
    assert.equal(await count(".result button", t("reveal")), 0);
    assert.equal(await count(".result button", t("report_html")), 0);
    await shot("failure");

    // A larger window: the content stays one readable column in the middle.
    await page.cdp("Emulation.setDeviceMetricsOverride", { width: 1100, height: 800, deviceScaleFactor: 1, mobile: false });
    await page.waitFor(() => window.innerWidth === 1100);
    const [left, right] = await page.execute(() => {
      const box = document.querySelector(".result").getBoundingClientRect();
      return [box.left, window.innerWidth - box.right];
    });
    assert.ok(Math.abs(left - right) <= 2 && left > 100, `the column sits at ${left} / ${right} px from the sides`);
    await shot("failure-wide");
    await page.cdp("Emulation.setDeviceMetricsOverride", { width: WIDTH, height: HEIGHT, deviceScaleFactor: 1, mobile: false });
    await page.waitFor((w) => window.innerWidth === w, WIDTH);

    // Settings: the gap is checked before it is sent.
    await page.click(page.css("#open-settings"));
    assert.equal(await textOf("#sheet-title"), t("settings"));
    assert.equal(await textOf(".notify-line .state"), t("notify_unknown"));
    await page.fill(page.css("#gap"), "-3");
    await page.type(page.css("#gap"), KEY.ENTER);
    assert.equal(await textOf(".sheet .error"), t("err_gap"));
    assert.equal((await calls("set_options")).length, 0);
    await page.fill(page.css("#gap"), "24");
    await page.type(page.css("#gap"), KEY.ENTER);
    await page.waitFor(() => window.__calls.some((c) => c.method === "set_options"));
    assert.deepEqual((await calls("set_options"))[0].params, [24, false]);
    assert.equal(await count(".sheet .error"), 0);
    await shot("settings");
    // The sync trust is one of two choices, sent as soon as it is picked.
    await page.click(page.byRole("radio", text.sync_trust_tc));
    await page.waitFor(() => window.__calls.some((c) => c.method === "set_sync_trust"));
    assert.deepEqual((await calls("set_sync_trust"))[0].params, ["tc"]);
    // Reading LTC likewise: "auto" until the page is told otherwise, "off" when picked.
    const checked = (label) =>
      page.execute((l) => [...document.querySelectorAll("[role=radio]")].find((b) => b.textContent === l).getAttribute("aria-checked"), label);
    assert.equal(await checked(text.ltc_auto), "true");
    await page.click(page.byRole("radio", text.ltc_off));
    await page.waitFor(() => window.__calls.some((c) => c.method === "set_ltc"));
    assert.deepEqual((await calls("set_ltc"))[0].params, ["off"]);
    assert.equal(await checked(text.ltc_off), "true");
    // The multicam choice: "auto" until told otherwise, "off" (per camera) when picked.
    assert.equal(await checked(text.multicam_auto), "true");
    await page.click(page.byRole("radio", text.multicam_off));
    await page.waitFor(() => window.__calls.some((c) => c.method === "set_multicam"));
    assert.deepEqual((await calls("set_multicam"))[0].params, ["off"]);
    assert.equal(await checked(text.multicam_off), "true");
    // The recorder tracks: "mix" until told otherwise, "all" (every track) when picked.
    assert.equal(await checked(text.recorder_tracks_mix), "true");
    await page.click(page.byRole("radio", text.recorder_tracks_all));
    await page.waitFor(() => window.__calls.some((c) => c.method === "set_recorder_tracks"));
    assert.deepEqual((await calls("set_recorder_tracks"))[0].params, ["all"]);
    assert.equal(await checked(text.recorder_tracks_all), "true");
    // Timeline formats: any mix, sent in writing order; the last one cannot be turned off.
    const formatCalls = async (n) => {
      await page.waitFor((k) => window.__calls.filter((c) => c.method === "set_formats").length >= k, n);
      return (await calls("set_formats")).map((c) => c.params[0]);
    };
    await page.click(page.css("#format-ale"));
    await page.click(page.css("#format-xmeml"));
    assert.deepEqual(await formatCalls(2), [["xmeml", "ale"], ["ale"]]);
    await page.click(page.css("#format-ale"));
    assert.equal(await textOf(".sheet .error"), t("err_formats"));
    assert.equal(await page.execute(() => document.querySelector("#format-ale").checked), true);
    await page.click(page.css("#format-fcpxml"));
    assert.deepEqual((await formatCalls(3))[2], ["fcpxml", "ale"]);
    assert.equal(await count(".sheet .error"), 0);
    await page.click(page.byRole("radio", text.dark));
    assert.deepEqual((await calls("set_theme"))[0].params, ["dark"]);
    const shownTheme = () => page.execute(() => document.documentElement.dataset.theme);
    assert.equal(await shownTheme(), "dark");
    // "Auto" follows the system's appearance, also when it changes later.
    const systemLooks = (value) =>
      page.cdp("Emulation.setEmulatedMedia", { features: [{ name: "prefers-color-scheme", value }] });
    await systemLooks("light");
    await page.execute((label) => {
      // The appearance row comes before the language row, which has an "auto" of its own.
      [...document.querySelectorAll('[role="radio"]')].find((node) => node.textContent === label).click();
    }, text.auto);
    assert.deepEqual((await calls("set_theme"))[1].params, ["auto"]);
    assert.equal(await shownTheme(), "light");
    await systemLooks("dark");
    await page.waitFor(() => document.documentElement.dataset.theme === "dark");
    await page.click(page.byRole("radio", text.lang_en));
    await page.waitFor(() => document.getElementById("sheet-title").textContent === "Settings");
    assert.equal(await page.execute(() => document.documentElement.lang), "en");

    assert.deepEqual(await page.execute(() => window.__errors), []);
  } catch (error) {
    await shot("failed").catch(() => {});
    throw error;
  } finally {
    await page.stop();
  }
}

const driver = await Driver.start(chromedriver, { logFile: `${artifacts}/chromedriver.log` });
try {
  await scenario(driver, "ja", "light");
  await scenario(driver, "en", "dark");
} finally {
  await driver.stop();
}
console.log("ok: page scenarios passed");
