// Wires the host, the state and the drawing together: the six functions the
// host calls, the buttons' actions, and the first call to boot.

import { call } from "./host.js";
import { state, update, subscribe, t } from "./state.js";
import { render, SYSTEM_DARK } from "./render.js";

const MAX_LOG = 2000;
// Timeline formats in the order the host writes them.
const FORMATS = ["xmeml", "fcpxml", "ale"];

function applyBoot(payload) {
  update({
    ready: true,
    text: payload.text || {},
    theme: payload.theme,
    lang: payload.lang,
    langUsed: payload.lang_used,
    gap: payload.gap,
    gapText: null,
    perCut: payload.per_cut,
    judge: payload.judge || "edge",
    syncTrust: payload.sync_trust || "waveform",
    ltc: payload.ltc || "auto",
    multicam: payload.multicam || "auto",
    recorderTracks: payload.recorder_tracks || "mix",
    formats: payload.formats || ["xmeml"],
    project: payload.project,
    recent: payload.recent || [],
    recentShown: payload.recent_shown || 5,
    notify: payload.notify,
    version: payload.version,
    releaseDate: payload.release_date,
  });
}

function openProject(project) {
  if (!project) return;
  update({ project, result: null, afterRun: false, progress: null, notice: "", dropError: false, showLog: false });
}

function say(result) {
  if (result && result.message) update({ notice: result.message });
}

function sayInSheet(result) {
  if (result && result.message) update({ sheetNotice: result.message });
}

// Parses the gap field: a whole number of 0 or more, or nothing.
function wholeGap(text) {
  const trimmed = String(text).trim();
  return /^\d+$/.test(trimmed) ? Number(trimmed) : null;
}

const actions = {
  async choose() {
    openProject(await call("choose_folder"));
  },
  async newProject() {
    if (await call("new_project")) {
      update({ project: null, result: null, afterRun: false, progress: null, notice: "", showLog: false });
      update({ recent: await call("recent") });
    }
  },
  async openRecent(path) {
    const reply = await call("open_recent", path);
    update({ recent: reply.recent, notice: reply.ok ? "" : reply.message });
    if (reply.ok) openProject(reply.project);
  },
  async forgetRecent(path) {
    update({ recent: await call("forget_recent", path) });
  },
  askClearRecent() {
    update({
      confirm: {
        title: t("recent_clear_title"),
        body: t("recent_clear_body"),
        ok: t("recent_clear_ok"),
        then: async () => update({ recent: await call("clear_recent") }),
      },
    });
  },
  answer(yes) {
    const pending = state.confirm;
    update({ confirm: null });
    if (yes && pending && pending.then) pending.then();
  },
  toggleRecent() {
    update({ recentOpen: !state.recentOpen });
  },
  async run() {
    if (state.running || state.gapError) return;
    update({ running: true, progress: null, result: null, log: [], notice: "" });
    await call("run", state.gap, state.perCut);
    // The host may have refused (a run already under way elsewhere); ask.
    if (!(await call("busy")) && !state.result) update({ running: false });
  },
  async chooseOut() {
    if (await call("choose_out")) actions.run();
  },
  reveal() {
    call("reveal_xml");
  },
  openReport() {
    call("open_report");
  },
  openHtmlReport() {
    call("open_html_report");
  },
  toggleLog() {
    update({ showLog: !state.showLog });
  },
  async exportTemplate() {
    say(await call("export_template"));
  },
  openSettings() {
    update({ settingsOpen: true, sheetNotice: "" });
  },
  closeSettings() {
    update({ settingsOpen: false });
  },
  async setGap(text) {
    const gap = wholeGap(text);
    if (gap === null) {
      update({ gapError: true, gapText: text });
      return;
    }
    update({ gap, gapError: false, gapText: null });
    await call("set_options", gap, state.perCut);
  },
  async setPerCut(on) {
    update({ perCut: on });
    await call("set_options", state.gap, on);
  },
  async setJudge(judge) {
    update({ judge });
    await call("set_judge", judge);
  },
  async setFormat(name, on) {
    const formats = FORMATS.filter((f) => (f === name ? on : state.formats.includes(f)));
    // At least one file: the last format cannot be turned off.
    if (formats.length === 0) {
      update({ formatsError: true });
      return;
    }
    update({ formats, formatsError: false });
    await call("set_formats", formats);
  },
  async setSyncTrust(trust) {
    update({ syncTrust: trust });
    await call("set_sync_trust", trust);
  },
  async setLtc(mode) {
    update({ ltc: mode });
    await call("set_ltc", mode);
  },
  async setMulticam(mode) {
    update({ multicam: mode });
    await call("set_multicam", mode);
  },
  async setRecorderTracks(layout) {
    update({ recorderTracks: layout });
    await call("set_recorder_tracks", layout);
  },
  async setTheme(theme) {
    update({ theme });
    await call("set_theme", theme);
  },
  async setLang(lang) {
    const reply = await call("set_lang", lang);
    // Counted nouns and column names of the card come worded by the host, from
    // the project's last scan: the chosen output folder stays chosen.
    update({ lang, langUsed: reply.lang_used, text: reply.text, ...(state.project && reply.project ? { project: reply.project } : {}) });
  },
  async openNotifySettings() {
    update({ notify: await call("open_notify_settings") });
  },
  async reportBug() {
    sayInSheet(await call("report_bug"));
  },
  async exportDiagnostics() {
    sayInSheet(await call("export_diagnostics"));
  },
};

// --- functions the host calls -------------------------------------------

window.rtLog = (entry) => {
  const log = state.log.concat([entry]);
  update({ log: log.length > MAX_LOG ? log.slice(log.length - MAX_LOG) : log });
};
// Brings a card that has just appeared into view: at the smallest window the
// progress and the result sit below the project card.
function reveal(selector) {
  requestAnimationFrame(() => {
    const node = document.querySelector(selector);
    if (node) node.scrollIntoView({ block: "nearest" });
  });
}

window.rtProgress = (record) => {
  const first = !state.progress;
  update({ running: true, progress: record });
  if (first) reveal(".progress");
};
window.rtRecent = (recent) => update({ recent });
window.rtDone = (record) => {
  update({ running: false, result: record, afterRun: true });
  reveal(".result");
};
window.rtDropped = async (path, message) => {
  if (!path) {
    update({ dropError: true });
    return;
  }
  window.rtLog(message + "\n");
  openProject(await call("set_project", path));
};
window.rtNotify = (notify) => update({ notify });

// --- wiring -------------------------------------------------------------

subscribe((s) => render(s, actions));
SYSTEM_DARK.addEventListener("change", () => render(state, actions));

document.getElementById("choose").addEventListener("click", () => actions.choose());
document.getElementById("new-project").addEventListener("click", () => actions.newProject());
document.getElementById("open-settings").addEventListener("click", () => actions.openSettings());
document.getElementById("get-template").addEventListener("click", () => actions.exportTemplate());
document.addEventListener("keydown", (event) => {
  if (event.key === "Escape") update({ settingsOpen: false, confirm: null });
});

// Dropped files must never replace the page; the host reads the drop on #drop.
const drop = document.getElementById("drop");
for (const type of ["dragover", "drop"]) document.addEventListener(type, (event) => event.preventDefault());
drop.addEventListener("dragenter", () => drop.classList.add("over"));
drop.addEventListener("dragleave", (event) => {
  if (!drop.contains(event.relatedTarget)) drop.classList.remove("over");
});
drop.addEventListener("drop", () => drop.classList.remove("over"));

// Back in front: drives may have been attached, and the Dock bounce should stop.
async function cameBack() {
  if (document.visibilityState !== "visible") return;
  try {
    update({ recent: await call("recent") });
    await call("seen");
  } catch {
    // no host
  }
}
window.addEventListener("focus", cameBack);
document.addEventListener("visibilitychange", cameBack);

// The page stays readable in a plain browser: draw the empty frame, then boot.
render(state, actions);
call("boot").then(applyBoot, () => update({ ready: true }));
