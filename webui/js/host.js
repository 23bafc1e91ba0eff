// The page's only line to the host. Each call posts {id, method, params} to
// the window's script message handler and returns a Promise; the host answers
// every call through the one entry point window.tavelReply. Without a host
// (the page opened in a plain browser) calls reject at once, so the page
// still draws.

const HANDLER = "tavel";
const pending = new Map();
let nextId = 1;

function channel() {
  const handlers = window.webkit && window.webkit.messageHandlers;
  return handlers && handlers[HANDLER] ? handlers[HANDLER] : null;
}

export function call(method, ...params) {
  const target = channel();
  if (!target) return Promise.reject(new Error("no host"));
  const id = nextId++;
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject });
    try {
      target.postMessage({ id, method, params });
    } catch (error) {
      pending.delete(id);
      reject(error);
    }
  });
}

// Called by the host with the id of a call and either its result or an error text.
function reply(id, ok, value) {
  const waiting = pending.get(id);
  if (!waiting) return;
  pending.delete(id);
  if (ok) waiting.resolve(value);
  else waiting.reject(new Error(String(value)));
}

window.tavelReply = reply;
