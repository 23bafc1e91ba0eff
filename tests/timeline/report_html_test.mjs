// report.html of the demo shoot in a real browser: `cli run` analyses and
// builds it in Japanese, then `cli build` alone writes it again in English
// from the cache. In both, the page loads without errors, holds one block per
// take in the XML's timeline order, every thumbnail decodes, its problem list
// matches report.csv's statuses and notes, and the filter, the search and
// the enlarged picture work. Screenshots and a printed PDF of each language
// stay as artifacts.
//
//   node report_html_test.mjs <orvane-tavel> <make_demo_project> <chromium> <chromedriver> <artifacts>
//
// Exits 77 when the browser or chromedriver is missing.
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import assert from "node:assert/strict";
import { Driver } from "../gui/webdriver.mjs";

const [tavel, makeDemo, chromium, chromedriver, artifacts] = process.argv.slice(2);
const missing = [chromium, chromedriver].filter((path) => !existsSync(path));
if (missing.length > 0) {
  console.log(`skipped: ${missing.join(" and ")} missing (Debian packages chromium, chromium-driver)`);
  process.exit(77);
}
mkdirSync(artifacts, { recursive: true });

function run(program, args, env = {}) {
  const result = spawnSync(program, args, { encoding: "utf8", env: { ...process.env, ...env }, timeout: 600000 });
  assert.equal(result.status, 0, `${program} ${args.join(" ")}\n${result.stdout}\n${result.stderr}`);
  return result.stdout;
}

// report.csv's rows as objects keyed by the header (minimal quoting, CR LF).
function readCsv(file) {
  const text = readFileSync(file, "utf8").replace(/^\uFEFF/, "");
  const rows = [];
  let row = [""];
  let quoted = false;
  for (let i = 0; i < text.length; ++i) {
    const c = text[i];
    if (quoted) {
      if (c === '"' && text[i + 1] === '"') (row[row.length - 1] += '"'), ++i;
      else if (c === '"') quoted = false;
      else row[row.length - 1] += c;
    } else if (c === '"') quoted = true;
    else if (c === ",") row.push("");
    else if (c === "\n") rows.push(row), (row = [""]);
    else if (c !== "\r") row[row.length - 1] += c;
  }
  const [header, ...body] = rows;
  return body.map((cells) => Object.fromEntries(header.map((name, i) => [name, cells[i] ?? ""])));
}

// The files in the order the XML places them (the main sequence's video track comes first).
function timelineFiles(xmlFile) {
  const files = [];
  for (const match of readFileSync(xmlFile, "utf8").matchAll(/<clipitem[^>]*>\s*<masterclipid>[^<]*<\/masterclipid>\s*<name>([^<]*)<\/name>/g)) {
    if (!match[1].toLowerCase().endsWith(".wav") && !files.includes(match[1])) files.push(match[1]);
  }
  return files;
}

function browserOptions() {
  const args = ["--headless=new", "--allow-file-access-from-files", "--hide-scrollbars"];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  return { browserName: "chrome", "goog:chromeOptions": { binary: chromium, args } };
}

const ERRORS = `
  window.__errors = [];
  window.addEventListener("error", (event) => window.__errors.push(event.target === window
    ? String(event.error || event.message) : "failed to load " + (event.target.src || event.target.href)), true);
  window.addEventListener("unhandledrejection", (event) => window.__errors.push("unhandled: " + String(event.reason)));`;

async function checkPage(driver, out, lang) {
  const csv = readCsv(join(out, "report.csv"));
  const byFile = new Map(csv.filter((r) => r.media_file).map((r) => [r.media_file, r.clip]));
  const expectedOrder = timelineFiles(join(out, "Demo.xml")).filter((f) => byFile.has(f)).map((f) => byFile.get(f));
  const page = await driver.newSession(browserOptions());
  try {
    await page.cdp("Emulation.setDeviceMetricsOverride", { width: 1100, height: 1400, deviceScaleFactor: 1, mobile: false });
    await page.cdp("Page.addScriptToEvaluateOnNewDocument", { source: ERRORS });
    await page.navigate(pathToFileURL(join(out, "report.html")).href);
    await page.waitFor(() => document.readyState === "complete");
    assert.equal(await page.execute(() => document.documentElement.lang), lang);

    // One block per take, in timeline order; the rows off the timeline after them.
    const blocks = await page.execute(() => [...document.querySelectorAll(".block.take")].map((b) => b.dataset.clip));
    assert.ok(blocks.length > 0);
    assert.deepEqual(blocks, expectedOrder);
    const off = await page.execute(() => [...document.querySelectorAll(".block.off")].map((b) => b.dataset.clip));
    assert.deepEqual(off.sort(), csv.filter((r) => !r.in_tc).map((r) => r.clip).sort());

    // Each block states report.csv's status; the problem list holds exactly
    // the rows with a status other than ok or with notes, in block order.
    for (const row of csv) {
      const status = await page.execute((clip) => document.querySelector(`.block[data-clip="${clip}"]`)?.dataset.status, row.clip);
      assert.equal(status, row.status, row.clip);
    }
    const problems = await page.execute(() => [...document.querySelectorAll(".problems li")].map((li) =>
      ({ clip: li.dataset.clip, status: li.querySelector(".status").textContent, target: li.querySelector("a").getAttribute("href") })));
    const expected = csv.filter((r) => r.status !== "ok" || r.notes !== "");
    assert.deepEqual(problems.map((p) => p.clip).sort(), expected.map((r) => r.clip).sort());
    for (const p of problems) {
      assert.equal(p.status, csv.find((r) => r.clip === p.clip).status, p.clip);
      assert.equal(await page.execute((id) => document.querySelector(id)?.dataset.clip, p.target), p.clip, "links to its take");
    }

    // Every take has its in and out pictures and a sync picture or its reason;
    // every picture decodes once scrolled to (they load lazily).
    const kinds = await page.execute(() => [...document.querySelectorAll(".block.take")].map((b) =>
      [[...b.querySelectorAll(".thumb")].map((f) => f.dataset.kind).join(" "),
        b.querySelectorAll(".sound-picture, .sound-absent").length, b.querySelectorAll("svg.strip").length]));
    for (const [i, [thumbs, sound, strips]] of kinds.entries()) {
      assert.match(thumbs, /^in( board)? out$/, blocks[i]);
      assert.equal(sound, 1, blocks[i]);
      assert.equal(strips, 2, `${blocks[i]}: head and tail scores of the edge judge`);
    }
    const images = await page.execute(() => document.querySelectorAll(".thumb img").length);
    assert.ok(images >= 2 * blocks.length);
    for (let i = 0; i < images; ++i) {
      await page.execute((k) => document.querySelectorAll(".thumb img")[k].scrollIntoView(), i);
      await page.waitFor((k) => { const img = document.querySelectorAll(".thumb img")[k]; return img.complete && img.naturalWidth > 0; }, i);
    }
    await page.execute(() => window.scrollTo(0, 0));
    await page.screenshot(join(artifacts, `${lang}-top.png`));

    // Problems only, then a search by clip name, then all again.
    const visible = () => page.execute(() => [...document.querySelectorAll(".block")].filter((b) => !b.classList.contains("hidden")).map((b) => b.dataset.clip));
    await page.click(page.css("#only-problems"));
    assert.deepEqual((await visible()).sort(), expected.map((r) => r.clip).sort());
    await page.screenshot(join(artifacts, `${lang}-problems.png`));
    await page.click(page.css("#all-takes"));
    assert.equal((await visible()).length, csv.length);
    const one = blocks[blocks.length - 1];
    await page.fill(page.css("#search"), one.slice(-4).toLowerCase());
    assert.deepEqual(await visible(), csv.map((r) => r.clip).filter((c) => c.toLowerCase().includes(one.slice(-4).toLowerCase())));
    await page.fill(page.css("#search"), "no such clip");
    assert.deepEqual(await visible(), []);
    await page.fill(page.css("#search"), "\uE003");  // Backspace over the selected text
    assert.equal((await visible()).length, csv.length);

    // A click enlarges a picture; another closes it.
    await page.click(page.css(".block.take:first-of-type .thumb[data-kind=in] img"));
    await page.waitFor(() => document.querySelector("#viewer.open img").naturalWidth > 0);
    await page.screenshot(join(artifacts, `${lang}-enlarged.png`));
    await page.click(page.css("#viewer"));
    assert.equal(await page.execute(() => document.querySelector("#viewer").classList.contains("open")), false);

    // Printed: one block per take, the controls left out.
    const pdf = await page.send("POST", "/print", { background: true });
    writeFileSync(join(artifacts, `${lang}.pdf`), Buffer.from(pdf, "base64"));
    assert.deepEqual(await page.execute(() => window.__errors), []);
  } finally {
    await page.stop();
  }
}

const dir = mkdtempSync(join(tmpdir(), "tavel-report-html-"));
const driver = await Driver.start(chromedriver, { logFile: join(artifacts, "chromedriver.log") });
try {
  const project = join(dir, "Demo");
  run(makeDemo, [project]);
  const out = join(project, "TAVEL_TOOLS");
  const ran = run(tavel, ["cli", "run", "--project", project], { LANGUAGE: "ja" });
  assert.ok(ran.trimEnd().split("\n").some((line) => line.startsWith("build: ") && line.endsWith(join(out, "report.html"))), ran);
  await checkPage(driver, out, "ja");
  // The build alone draws the page again from the cache entries.
  const built = run(tavel, ["cli", "build", "--project", project], { LANGUAGE: "en" });
  assert.ok(built.includes(join(out, "report.html")), built);
  await checkPage(driver, out, "en");
} finally {
  await driver.stop();
  rmSync(dir, { recursive: true, force: true });
}
console.log("report.html: all checks passed");
