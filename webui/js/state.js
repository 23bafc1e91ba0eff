// Everything the page knows, in one object, and the one way to change it:
// update() merges a change and tells every listener once.

const listeners = new Set();

export const state = {
  ready: false,
  text: {},
  theme: "dark",
  lang: "auto",
  langUsed: "ja",
  gap: 500,
  perCut: false,
  judge: "edge",
  syncTrust: "waveform",
  ltc: "auto",
  multicam: "auto",
  recorderTracks: "mix",
  formats: ["xmeml"],
  formatsError: false,
  gapError: false,
  project: null,
  recent: [],
  recentShown: 5,
  recentOpen: false,
  notify: { status: "unavailable", on: false },
  version: "",
  releaseDate: "",
  running: false,
  progress: null,
  result: null,
  afterRun: false,
  log: [],
  showLog: false,
  notice: "",
  settingsOpen: false,
  confirm: null,
};

export function update(change) {
  Object.assign(state, change);
  for (const listener of listeners) listener(state);
}

export function subscribe(listener) {
  listeners.add(listener);
}

// The table's text for `key`, placeholders filled; the key itself when the
// table has no such text, so a gap shows instead of an empty label.
export function t(key, values = {}) {
  const text = state.text[key];
  if (typeof text !== "string") return key;
  return text.replace(/\{(\w+)\}/g, (whole, name) => (name in values ? String(values[name]) : whole));
}

// A counted noun worded as the host words it: "count_<noun>_one" for one (or
// minus one) where the table has it, else "count_<noun>".
export function count(noun, n) {
  const one = `count_${noun}_one`;
  const key = Math.abs(Math.trunc(n)) === 1 && typeof state.text[one] === "string" ? one : `count_${noun}`;
  return t(key, { n });
}
