// The installed program's real window on a virtual display, driven through
// its own web view by WebKitWebDriver (the program's --automation option) and
// from outside through the X server like a user (x11_user.py):
//
//   - the window opens where the stored frame says, with the stored project;
//   - a click on the run button exports it end to end with real ffmpeg, the
//     result card shows the cut count of the XML, and the export is in the
//     recent list;
//   - a drag of a web address shows the drop failure; a drag of a file at the
//     top of another shoot opens that shoot;
//   - an unwritable project offers another folder (the native chooser,
//     answered from the keyboard) and the run then writes there;
//   - closing during a run asks first: "No" lets the run finish, "Yes" ends
//     the program with status 0 and stops its ffmpeg;
//   - a move is saved in y-up coordinates and restored at the next start;
//     closing while idle asks nothing and ends the program with status 0.
//
//   node window_e2e.mjs <build folder> <make_demo_project> <texts.json> <artifacts>
//
// Exits 77 (skipped) when a tool it needs is missing.
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, utimesSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import assert from "node:assert/strict";
import { Driver } from "./webdriver.mjs";

const [build, makeDemo, textsFile, artifacts] = process.argv.slice(2);
const here = dirname(fileURLToPath(import.meta.url));
const PYTHON = "/usr/bin/python3"; // Debian's, which has python3-xlib
const SCREEN = { width: 1280, height: 900 };

function have(tool) {
  try {
    execFileSync("sh", ["-c", `command -v ${tool}`], { stdio: "ignore" });
    return true;
  } catch {
    return false;
  }
}
const missing = ["Xvfb", "xdotool", "ffmpeg", "WebKitWebDriver"].filter((tool) => !have(tool));
try {
  execFileSync(PYTHON, ["-c", "import Xlib"], { stdio: "ignore" });
} catch {
  missing.push("python3-xlib");
}
if (missing.length > 0) {
  console.log(`skipped: ${missing.join(", ")} not installed`);
  process.exit(77);
}

const TEXTS = JSON.parse(readFileSync(textsFile, "utf8")).en;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const work = mkdtempSync(join(tmpdir(), "tavel-window-"));
mkdirSync(artifacts, { recursive: true });
const children = [];
// HOME points into the work folder, so web view helper processes of a window
// that has just closed may still be writing their caches there: the removal
// retries until they are gone.
process.on("exit", () => {
  for (const child of children) child.kill();
  try {
    rmSync(work, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 });
  } catch (error) {
    console.warn(`left behind: ${work} (${error.code})`);
  }
});

async function until(what, check, ms = 20000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out: ${what}`);
    await sleep(100);
  }
}

function run(program, args, env = process.env) {
  return execFileSync(program, args, { encoding: "utf8", env }).trim();
}

// --- A virtual screen, the installed program and two generated shoots.
async function startDisplay() {
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", `${SCREEN.width}x${SCREEN.height}x24`, "-nolisten", "tcp"],
    { stdio: ["ignore", "ignore", "ignore", "pipe"] });
  children.push(xvfb);
  let number = "";
  xvfb.stdio[3].on("data", (chunk) => (number += chunk));
  await until("Xvfb to start", () => number.includes("\n"), 10000);
  return `:${number.trim()}`;
}
const display = await startDisplay();

const prefix = join(work, "installed");
run("cmake", ["--install", build, "--prefix", prefix]);
// The driver starts the program through this wrapper so that its exit status
// is seen; the program still finds its resources beside its real path.
const wrapper = join(work, "orvane-tavel");
const statusFile = join(work, "status");
const appLog = join(work, "app.log");
writeFileSync(wrapper, `#!/bin/sh\n"${prefix}/bin/orvane-tavel" "$@" 2>"${appLog}"\necho $? > "${statusFile}"\n`);
chmodSync(wrapper, 0o755);

// ffmpeg and ffprobe wait as many seconds as the "slow" file says before each
// call while it exists, so that a run lasts long enough to be interrupted.
const tools = join(work, "tools");
const slow = join(work, "slow");
mkdirSync(tools);
for (const tool of ["ffmpeg", "ffprobe"]) {
  const real = run("sh", ["-c", `command -v ${tool}`]);
  writeFileSync(join(tools, tool), `#!/bin/sh\n[ -e "${slow}" ] && sleep "$(cat "${slow}")"\nexec "${real}" "$@"\n`);
  chmodSync(join(tools, tool), 0o755);
}

const shootA = join(work, "ShootA");
const shootB = join(work, "ShootB");
for (const shoot of [shootA, shootB]) {
  run(makeDemo, [shoot, "--clips", "3", "--seconds", "8", "--size", "320x180"]);
}

// The stored frame: top-left corner at (100, 50) on the screen, in the
// stored convention (y upward from the bottom of the main screen).
const config = join(work, "config", "ORVANE", "tavel-tools");
const settingsFile = join(config, "settings.json");
mkdirSync(config, { recursive: true });
writeFileSync(settingsFile, JSON.stringify({
  lang: "en", theme: "light", project: shootA, frame_x: 100, frame_y: SCREEN.height - 50 - 620, width: 560, height: 620,
}));
const settings = () => JSON.parse(readFileSync(settingsFile, "utf8"));

const env = {
  ...process.env, DISPLAY: display, XDG_CONFIG_HOME: join(work, "config"), HOME: work, GSETTINGS_BACKEND: "memory",
  PATH: `${tools}:${process.env.PATH}`, LANGUAGE: "en", NO_AT_BRIDGE: "1",
};
const x11 = (...args) => run(PYTHON, [join(here, "x11_user.py"), ...args], env);
const xdotool = (...args) => run("xdotool", args, env);
// The whole screen, native dialogs included (the page's own screenshots show
// only the page).
const screen = (name) =>
  run("ffmpeg", ["-loglevel", "error", "-y", "-f", "x11grab", "-video_size", `${SCREEN.width}x${SCREEN.height}`,
    "-i", display, "-frames:v", "1", join(artifacts, `screen-${name}.png`)], env);

// --- The window.
const driver = await Driver.start("WebKitWebDriver", { env });
let page;
// Processes still reading this test's shoots: ffmpeg, ffprobe, or the slow
// wrappers that start them.
const children_of_shoot = () => {
  try {
    return run("pgrep", ["-f", `(ffmpeg|ffprobe) .*${work}`]).split("\n").filter(Boolean);
  } catch {
    return []; // pgrep found none
  }
};
try {
  page = await driver.newSession({ "webkitgtk:browserOptions": { binary: wrapper, args: ["--automation"] } });
  const shot = (name) => page.screenshot(join(artifacts, `window-${name}.png`));
  const textOf = (selector) => page.textOf(selector);
  const waitText = (selector, want, ms = 60000) =>
    until(`${selector} to read "${want}"`, () =>
      page.execute((s) => { const node = document.querySelector(s); return node ? node.textContent : null; }, selector)
        .then((text) => text === want), ms);

  const window = xdotool("search", "--sync", "--name", "^Tavel Tools$").split("\n")[0];
  const geometry = Object.fromEntries(xdotool("getwindowgeometry", "--shell", window).split("\n").map((l) => l.split("=")));
  assert.deepEqual([geometry.X, geometry.Y, geometry.WIDTH, geometry.HEIGHT], ["100", "50", "560", "620"],
    "the window opens at the stored frame");

  // The stored project is open again.
  assert.equal(await textOf(".project-name"), "ShootA");
  assert.equal(await textOf("#run"), TEXTS.organize);
  await shot("start");

  // One export end to end.
  await page.click(page.css("#run"));
  await waitText(".result h2", TEXTS.result_ok);
  const xml = join(shootA, "TAVEL_TOOLS", "ShootA.xml");
  assert.ok(existsSync(xml), "the XML is written");
  const markers = (readFileSync(xml, "utf8").match(/<marker>/g) || []).length;
  const message = await textOf(".result .message");
  assert.match(message, /ShootA\.xml/);
  assert.equal(Number((message.match(/(\d+) cuts?/) || [])[1]), markers, `"${message}" gives the XML's ${markers} cuts`);
  const recent = settings().recent.find((entry) => entry.path === shootA);
  assert.ok(recent && recent.xml === xml && recent.exported_at.startsWith("2"), "the export is in the recent list");
  await shot("result");

  // Drops, released over the drop area.
  const [dropX, dropY] = await page.execute(() => {
    const r = document.getElementById("drop").getBoundingClientRect();
    return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];
  });
  assert.equal(x11("drop", window, String(dropX), String(dropY), "https://example.com/ShootC"), "accepted");
  await waitText("#drop-error", TEXTS.err_drop);
  // A file opens the folder that holds it.
  assert.equal(x11("drop", window, String(dropX), String(dropY), join(shootB, "truth.json")), "accepted");
  await waitText(".project-name", "ShootB");
  assert.equal(await textOf("#drop-error"), "", "a good drop clears the failure");
  await shot("dropped");

  // An unwritable project: its output folder's name is taken by a file.
  writeFileSync(join(shootB, "TAVEL_TOOLS"), "not a folder");
  await page.click(page.css("#run"));
  await waitText(".result h2", TEXTS.result_ng);
  await shot("unwritable");
  const elsewhere = join(work, "Elsewhere");
  mkdirSync(elsewhere);
  assert.equal(await textOf(".result .actions button.primary"), TEXTS.out_pick);
  await page.click(page.css(".result .actions button.primary"));
  const chooser = await until("the folder chooser", () => otherWindow(window));
  screen("chooser");
  x11("choose", chooser, elsewhere);
  screen("chosen");
  // The choice starts the run again, into a folder named after the shoot.
  await waitText(".result h2", TEXTS.result_ok);
  assert.ok(existsSync(join(elsewhere, "ShootB_TAVEL_TOOLS", "ShootB.xml")), "the run writes into the chosen folder");

  // Closing during a run asks first; "No" keeps the window and the run.
  writeFileSync(slow, "3");
  const now = new Date();
  utimesSync(join(shootB, "Day1", "A001C001_261214_R1AB.mov"), now, now); // analysed again, so ffmpeg runs
  await page.click(page.css("#run"));
  await waitText("#run", TEXTS.organizing, 10000);
  const question = await closeWindow(window, "the closing question", () => otherWindow(window));
  screen("closing");
  x11("answer", question, "no");
  await until("the question to go", () => !otherWindow(window));
  rmSync(slow);
  await waitText(".result h2", TEXTS.result_ok, 120000);
  assert.ok(!existsSync(statusFile), "the program still runs");

  // A move is saved: y = 900 - (80 + 620) in the stored convention.
  xdotool("windowmove", "--sync", window, "200", "80");
  await until("the move to be saved", () => settings().frame_x === 200 && settings().frame_y === 200, 5000);

  // Closing during a run, "Yes": the program ends with status 0 and leaves
  // no ffmpeg of its run behind (each call now waits a minute first, so one
  // left running would still be there).
  writeFileSync(slow, "60");
  const later = new Date(Date.now() + 1000);
  utimesSync(join(shootB, "Day1", "A001C001_261214_R1AB.mov"), later, later);
  await page.click(page.css("#run"));
  await waitText("#run", TEXTS.organizing, 10000);
  await until("ffmpeg to run", () => children_of_shoot().length > 0, 20000);
  const quit = await closeWindow(window, "the closing question", () => otherWindow(window));
  x11("answer", quit, "yes");
  await until("the program to end", () => existsSync(statusFile), 10000);
  assert.equal(readFileSync(statusFile, "utf8").trim(), "0");
  await until("its ffmpeg to stop", () => children_of_shoot().length === 0, 5000);
  rmSync(slow);
  rmSync(statusFile);
  await page.stop().catch(() => {}); // its program is gone

  // Started again: the saved frame and the last project come back; closed
  // while idle it asks nothing and ends with status 0.
  page = await driver.newSession({ "webkitgtk:browserOptions": { binary: wrapper, args: ["--automation"] } });
  assert.equal(await textOf(".project-name"), "ShootB");
  const again = xdotool("search", "--sync", "--name", "^Tavel Tools$").split("\n")[0];
  const reopened = Object.fromEntries(xdotool("getwindowgeometry", "--shell", again).split("\n").map((l) => l.split("=")));
  assert.deepEqual([reopened.X, reopened.Y], ["200", "80"], "the window reopens where it was moved to");
  await closeWindow(again, "the program to end", () => existsSync(statusFile));
  assert.equal(readFileSync(statusFile, "utf8").trim(), "0");
  console.log("ok: export, drops, another folder, closing question (no, yes), frame restored, closed with status 0");
} catch (error) {
  process.exitCode = 1;
  console.error(error);
  if (page) await page.screenshot(join(artifacts, "window-failed.png")).catch(() => {});
  if (existsSync(appLog)) console.error(readFileSync(appLog, "utf8").replace(/^/gm, "app: "));
  try {
    screen("failed");
  } catch {
    // the display is gone too
  }
} finally {
  await driver.stop().catch(() => {});
}
// The virtual display would keep node waiting; the exit handler ends it.
process.exit();

// The close button, and what it should lead to.
async function closeWindow(window, what, effect) {
  x11("close", window);
  return until(what, effect, 10000);
}

// A dialog of the program: a second visible window of it, or "" when there
// is none. (The toolkit keeps a mapped 1×1 helper window off screen.)
function otherWindow(main) {
  let found = "";
  try {
    found = xdotool("search", "--onlyvisible", "--class", "orvane-tavel");
  } catch {
    return "";
  }
  const size = (id) => Object.fromEntries(xdotool("getwindowgeometry", "--shell", id).split("\n").map((l) => l.split("=")));
  return found.split("\n").find((id) => id && id !== main && Number(size(id).WIDTH) > 1) || "";
}
