// Draws the page from the state. Every text reaches the DOM as a text node
// or attribute value (never as markup), so names of folders and log lines
// are shown exactly as they are.

import { count, t } from "./state.js";

// el("div", {class: "x", onclick: f}, "text", child, [more children])
export function el(tag, attrs = {}, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attrs)) {
    if (value === undefined || value === null || value === false) continue;
    if (name.startsWith("on")) node.addEventListener(name.slice(2), value);
    else if (name === "class") node.className = value;
    else if (value === true) node.setAttribute(name, "");
    else node.setAttribute(name, String(value));
  }
  append(node, children);
  return node;
}

function append(node, children) {
  for (const child of children) {
    if (child === null || child === undefined || child === false) continue;
    if (Array.isArray(child)) append(node, child);
    else node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
}

function setText(id, text) {
  const node = document.getElementById(id);
  if (node && node.textContent !== text) node.textContent = text;
}

// Seconds in words with the table's units: "3分07秒" / "3 min 07 s".
export function duration(seconds, lang) {
  const whole = Math.max(0, Math.round(Number(seconds) || 0));
  const min = Math.floor(whole / 60);
  const sec = whole % 60;
  const gap = lang === "ja" ? "" : " ";
  if (min === 0) return `${sec}${gap}${t("sec_unit")}`;
  return `${min}${gap}${t("min_unit")}${gap}${String(sec).padStart(2, "0")}${gap}${t("sec_unit")}`;
}

function joinColumns(names, lang) {
  return names.join(lang === "ja" ? "」「" : "”, “");
}

function recentItem(entry, actions) {
  const status = !entry.connected
    ? el("span", { class: "badge offline" }, t("recent_offline", { volume: entry.volume || entry.name }))
    : entry.exported_at
      ? el("span", { class: "when" }, entry.exported_at.replace("T", " "))
      : el("span", { class: "badge" }, t("recent_never"));
  return el(
    "li",
    { class: entry.connected ? "recent-item" : "recent-item offline" },
    el(
      "button",
      { class: "recent-open", title: entry.path, onclick: () => actions.openRecent(entry.path) },
      el("span", { class: "recent-name" }, entry.name),
      el("span", { class: "recent-path" }, entry.path),
      status,
    ),
    el(
      "button",
      {
        class: "icon forget",
        title: t("recent_forget"),
        "aria-label": t("recent_forget"),
        onclick: () => actions.forgetRecent(entry.path),
      },
      "×",
    ),
  );
}

function recentList(state, actions) {
  if (!state.recent.length) return null;
  const shown = state.recentOpen ? state.recent : state.recent.slice(0, state.recentShown);
  const more = state.recent.length > state.recentShown;
  return el(
    "section",
    { class: "recent card" },
    el(
      "div",
      { class: "card-head" },
      el("h2", {}, t("recent")),
      el("button", { class: "link", onclick: actions.askClearRecent }, t("recent_clear")),
    ),
    el(
      "ul",
      {},
      shown.map((entry) => recentItem(entry, actions)),
    ),
    more &&
      el(
        "button",
        { class: "link fold", onclick: actions.toggleRecent },
        state.recentOpen ? t("recent_show_less") : t("recent_show_all"),
      ),
  );
}

function projectCard(state, actions) {
  const p = state.project;
  const warnings = [];
  if (p.sheets === 0) warnings.push(t("no_sheet"));
  if (p.sheet_missing && p.sheet_missing.length) {
    warnings.push(t("sheet_missing_cols", { cols: joinColumns(p.sheet_missing, state.langUsed) }));
  }
  return el(
    "section",
    { class: "project card" },
    el("h2", { class: "project-name" }, p.name),
    el("p", { class: "project-path" }, p.path),
    el("p", { class: "summary" }, t("summary", { clips: p.clips, audio: p.audio, sheets: p.sheets_word })),
    warnings.length > 0 &&
      el(
        "div",
        { class: "warning", role: "status" },
        warnings.map((text) => el("p", {}, text)),
        el("button", { class: "secondary", onclick: actions.exportTemplate }, t("export_template_now")),
      ),
  );
}

function runButton(state, actions) {
  const label = state.running ? t("organizing") : state.afterRun ? t("organize_again") : t("organize");
  return el(
    "button",
    { id: "run", class: state.running ? "primary run busy" : "primary run", disabled: state.running, onclick: actions.run },
    label,
  );
}

function progressPanel(state) {
  const p = state.progress;
  if (!state.running || !p) return null;
  const fraction = p.total > 0 ? Math.min(1, Math.max(0, p.done / p.total)) : 0;
  const remain =
    p.remain_s === null || p.remain_s === undefined
      ? t("prog_remain_calc")
      : t("prog_remain", { remain: duration(p.remain_s, state.langUsed) });
  return el(
    "section",
    { class: "progress card", "aria-live": "polite" },
    el("p", { class: "stage" }, t(p.key)),
    el(
      "div",
      {
        class: "meter",
        role: "progressbar",
        "aria-valuemin": 0,
        "aria-valuemax": 100,
        "aria-valuenow": Math.round(fraction * 100),
      },
      el("div", { class: "fill", style: `width:${(fraction * 100).toFixed(1)}%` }),
    ),
    el(
      "div",
      { class: "numbers" },
      p.total > 0 && el("span", {}, t("prog_clips", { done: Math.floor(p.done), total: count("clip_total", p.total) })),
      el("span", {}, t("prog_elapsed", { elapsed: duration(p.elapsed_s, state.langUsed) })),
      el("span", {}, remain),
    ),
    p.total > 0 && el("p", { class: "split" }, t("prog_split", { reused: p.reused, fresh: p.fresh_total })),
  );
}

function resultCard(state, actions) {
  const r = state.result;
  if (!r || state.running) return null;
  const reachable = r.ok || r.out_dir;
  return el(
    "section",
    { class: r.ok ? "result card ok" : "result card ng", role: "status" },
    el("h2", {}, r.ok ? t("result_ok") : t("result_ng")),
    r.message && el("p", { class: "message" }, r.message),
    el(
      "div",
      { class: "actions" },
      r.needs_out_dir && el("button", { class: "primary", onclick: actions.chooseOut }, t("out_pick")),
      reachable && el("button", { class: "secondary", onclick: actions.reveal }, t("reveal")),
      reachable && el("button", { class: "secondary", onclick: actions.openReport }, t("report")),
      reachable && el("button", { class: "secondary", onclick: actions.openHtmlReport }, t("report_html")),
      el("button", { class: "link", onclick: actions.toggleLog, "aria-expanded": state.showLog }, t("details")),
    ),
  );
}

function logPanel(state) {
  if (!state.showLog) return null;
  return el("pre", { class: "log" }, state.log.join(""));
}

function choiceRow(options, current, pick) {
  return el(
    "div",
    { class: "segmented", role: "radiogroup" },
    options.map(([value, label]) =>
      el(
        "button",
        { role: "radio", "aria-checked": value === current ? "true" : "false", class: value === current ? "on" : "", onclick: () => pick(value) },
        label,
      ),
    ),
  );
}

function notifyLine(state, actions) {
  const n = state.notify || {};
  const label = n.on ? t("notify_on") : n.status === "not_determined" ? t("notify_unknown") : t("notify_off");
  return el(
    "div",
    { class: "notify-line" },
    el("span", { class: n.on ? "state on" : "state" }, label),
    !n.on && n.status !== "unavailable" && el("button", { class: "link", onclick: actions.openNotifySettings }, "↗"),
  );
}

function settingsSheet(state, actions) {
  if (!state.settingsOpen) return null;
  const gapInput = el("input", {
    id: "gap",
    type: "text",
    inputmode: "numeric",
    value: state.gapText ?? String(state.gap),
    "aria-invalid": state.gapError ? "true" : "false",
    onchange: (event) => actions.setGap(event.target.value),
  });
  const perCut = el("input", {
    id: "per-cut",
    type: "checkbox",
    checked: state.perCut,
    onchange: (event) => actions.setPerCut(event.target.checked),
  });
  return el(
    "div",
    { class: "sheet-backdrop", onclick: (event) => event.target === event.currentTarget && actions.closeSettings() },
    el(
      "div",
      { class: "sheet", role: "dialog", "aria-modal": "true", "aria-labelledby": "sheet-title" },
      el(
        "div",
        { class: "sheet-head" },
        el("h2", { id: "sheet-title" }, t("settings")),
        el("button", { class: "primary small", onclick: actions.closeSettings }, t("done")),
      ),
      el("h3", {}, t("grp_timeline")),
      el(
        "div",
        { class: "group" },
        el("label", { class: "row", for: "gap" }, el("span", {}, t("gap")), el("span", { class: "field" }, gapInput, el("span", { class: "unit" }, t("frames")))),
        state.gapError && el("p", { class: "error" }, t("err_gap")),
        el("label", { class: "row", for: "per-cut" }, el("span", {}, t("per_cut")), perCut),
        el("div", { class: "row" }, el("span", {}, t("judge")), choiceRow([["edge", t("judge_edge")], ["fused", t("judge_fused")]], state.judge, actions.setJudge)),
        el("p", { class: "hint" }, t("judge_hint")),
        el("div", { class: "row" }, el("span", {}, t("sync_trust")), choiceRow([["waveform", t("sync_trust_waveform")], ["tc", t("sync_trust_tc")]], state.syncTrust, actions.setSyncTrust)),
        el("div", { class: "row" }, el("span", {}, t("ltc")), choiceRow([["auto", t("ltc_auto")], ["off", t("ltc_off")]], state.ltc, actions.setLtc)),
        el("p", { class: "hint" }, t("ltc_hint")),
        el("div", { class: "row" }, el("span", {}, t("multicam")), choiceRow([["auto", t("multicam_auto")], ["off", t("multicam_off")]], state.multicam, actions.setMulticam)),
        el("p", { class: "hint" }, t("multicam_hint")),
        el("div", { class: "row" }, el("span", {}, t("recorder_tracks")), choiceRow([["mix", t("recorder_tracks_mix")], ["all", t("recorder_tracks_all")]], state.recorderTracks, actions.setRecorderTracks)),
        el("p", { class: "hint" }, t("recorder_tracks_hint")),
        el("div", { class: "row formats" }, el("span", {}, t("export_formats")), formatChoices(state, actions)),
        state.formatsError && el("p", { class: "error" }, t("err_formats")),
      ),
      el("h3", {}, t("grp_display")),
      el(
        "div",
        { class: "group" },
        el("div", { class: "row" }, el("span", {}, t("appearance")), choiceRow([["light", t("light")], ["dark", t("dark")], ["auto", t("auto")]], state.theme, actions.setTheme)),
        el("div", { class: "row" }, el("span", {}, t("language")), choiceRow([["ja", t("lang_ja")], ["en", t("lang_en")], ["auto", t("auto")]], state.lang, actions.setLang)),
        el("div", { class: "row" }, el("span", {}, t("notifications")), notifyLine(state, actions)),
      ),
      el("h3", {}, t("grp_other")),
      el(
        "div",
        { class: "group" },
        el("button", { class: "row link-row", onclick: actions.reportBug }, t("support_report")),
        el("button", { class: "row link-row", onclick: actions.exportDiagnostics }, t("support_diag")),
        el("div", { class: "row" }, el("span", {}, t("version")), el("span", { class: "muted" }, `${state.version} (${state.releaseDate})`)),
      ),
      state.sheetNotice && el("p", { class: "notice" }, state.sheetNotice),
    ),
  );
}

// One switch per timeline file; any mix, at least one.
function formatChoices(state, actions) {
  return el(
    "div",
    { class: "checks" },
    ["xmeml", "fcpxml", "ale"].map((name) =>
      el(
        "label",
        { class: "check", for: `format-${name}` },
        el("input", {
          id: `format-${name}`,
          type: "checkbox",
          checked: state.formats.includes(name),
          onchange: (event) => actions.setFormat(name, event.target.checked),
        }),
        el("span", {}, t(`format_${name}`)),
      ),
    ),
  );
}

function confirmDialog(state, actions) {
  const c = state.confirm;
  if (!c) return null;
  return el(
    "div",
    { class: "sheet-backdrop" },
    el(
      "div",
      { class: "dialog", role: "alertdialog", "aria-modal": "true" },
      el("h2", {}, c.title),
      el("p", {}, c.body),
      el(
        "div",
        { class: "actions end" },
        el("button", { class: "secondary", onclick: () => actions.answer(false) }, t("cancel")),
        el("button", { class: "primary danger", onclick: () => actions.answer(true) }, c.ok),
      ),
    ),
  );
}

let sheetKey = "";

// The system's appearance, followed while the theme is "auto".
export const SYSTEM_DARK = window.matchMedia("(prefers-color-scheme: dark)");

export function render(state, actions) {
  const root = document.documentElement;
  root.lang = state.langUsed;
  // The style sheet knows two themes; "auto" becomes whichever the system shows.
  root.dataset.theme = state.theme === "auto" ? (SYSTEM_DARK.matches ? "dark" : "light") : state.theme;
  document.body.classList.toggle("has-project", !!state.project);

  setText("drop-title", t("drop_title"));
  setText("drop-sub", t("drop_sub"));
  setText("drop-hint", t("drop_hint"));
  setText("choose", t("choose"));
  setText("new-project", t("new_project"));
  setText("tip", state.project ? t("tip_template") : t("tip_drop"));
  setText("get-template", t("get_template"));
  document.getElementById("get-template").title = t("get_template_tip");
  document.getElementById("open-settings").title = t("settings");
  document.getElementById("open-settings").setAttribute("aria-label", t("settings"));
  document.getElementById("new-project").hidden = !state.project;
  const dropError = document.getElementById("drop-error");
  dropError.hidden = !state.dropError;
  setText("drop-error", state.dropError ? t("err_drop") : "");

  const view = document.getElementById("view");
  view.replaceChildren(
    ...[
      state.project && projectCard(state, actions),
      state.project && runButton(state, actions),
      state.project && progressPanel(state),
      state.project && resultCard(state, actions),
      state.project && logPanel(state),
      state.notice && el("p", { class: "notice", role: "status" }, state.notice),
      !state.project && recentList(state, actions),
    ].filter(Boolean),
  );

  // The sheet is drawn again only when something in it changed, so typing in
  // the gap field is not interrupted by log lines arriving during a run.
  const key = JSON.stringify([state.settingsOpen, state.text.settings, state.theme, state.lang, state.gap, state.gapText,
    state.perCut, state.judge, state.syncTrust, state.ltc, state.multicam, state.recorderTracks, state.formats, state.formatsError, state.gapError, state.notify, state.version, state.sheetNotice]);
  if (key !== sheetKey) {
    sheetKey = key;
    const sheet = settingsSheet(state, actions);
    document.getElementById("sheet-layer").replaceChildren(...(sheet ? [sheet] : []));
  }
  const dialog = confirmDialog(state, actions);
  document.getElementById("dialog-layer").replaceChildren(...(dialog ? [dialog] : []));
}
