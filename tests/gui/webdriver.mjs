// A small W3C WebDriver client for the window's tests: starts a WebDriver
// server (chromedriver for the page in chromium, WebKitWebDriver for the
// program's own window), opens a session and drives it over plain HTTP with
// node's own fetch, so the tests need nothing beyond Debian packages.
//
// Elements are found through locators ({what, find}) that are resolved again
// on every try, because the page redraws whole sections on each state change
// and an element found a moment ago may already have been replaced.

import { spawn } from "node:child_process";
import { writeFile } from "node:fs/promises";
import { createServer } from "node:net";

// The key W3C WebDriver uses for an element reference in JSON.
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const WAIT_MS = 10000;
const POLL_MS = 50;
// Errors that go away once the page has settled: retried until WAIT_MS.
const TRANSIENT = new Set(["stale element reference", "element not interactable", "element click intercepted"]);

export const KEY = { ENTER: "\uE007" };

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export class WebDriverError extends Error {
  constructor(code, message, request) {
    super(`${request}: ${code}: ${message}`);
    this.code = code;
  }
}

async function request(base, method, path, body) {
  const response = await fetch(base + path, {
    method,
    headers: body === undefined ? {} : { "content-type": "application/json; charset=utf-8" },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(60000),
  });
  const reply = await response.json();
  if (!response.ok) {
    const value = reply.value || {};
    throw new WebDriverError(value.error || response.status, (value.message || "").split("\n")[0], `${method} ${path}`);
  }
  return reply.value;
}

// A port nobody listens on right now. Another process may take it before
// chromedriver does, so the start below tries again with a fresh one.
function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function launch(path, port, logFile, env) {
  const args = [`--port=${port}`];
  if (logFile) args.push(`--log-path=${logFile}`);
  const child = spawn(path, args, { stdio: "ignore", env });
  let exited = null;
  child.on("exit", (code, signal) => (exited = signal || code));
  child.on("error", (error) => (exited = error.message));
  const base = `http://127.0.0.1:${port}`;
  const deadline = Date.now() + WAIT_MS;
  while (Date.now() < deadline && exited === null) {
    try {
      if ((await request(base, "GET", "/status")).ready) return { child, base };
    } catch {
      // not listening yet
    }
    await sleep(POLL_MS);
  }
  child.kill();
  throw new Error(`${path} on port ${port} did not start (${exited === null ? "no answer" : `exit ${exited}`})`);
}

export class Driver {
  // Starts the server at `path`; `logFile` keeps its log next to the test's
  // artifacts (chromedriver only); `env` is the environment of the server and
  // so of the browser it starts.
  static async start(path, { logFile, env } = {}) {
    let failure;
    for (let attempt = 0; attempt < 3; ++attempt) {
      try {
        const { child, base } = await launch(path, await freePort(), logFile, env);
        return new Driver(child, base);
      } catch (error) {
        failure = error;
      }
    }
    throw failure;
  }

  constructor(child, base) {
    this.child = child;
    this.base = base;
    this.sessions = new Set();
    // A test that dies without reaching stop() must not leave the server behind.
    this.onExit = () => this.child.kill();
    process.on("exit", this.onExit);
  }

  // A new browser with the server's own `capabilities` (which browser, its options).
  async newSession(capabilities) {
    const reply = await request(this.base, "POST", "/session", { capabilities: { alwaysMatch: capabilities } });
    const session = new Session(this, reply.sessionId);
    this.sessions.add(session);
    return session;
  }

  // Closes any browser still open, then the server itself.
  async stop() {
    for (const session of [...this.sessions]) await session.stop();
    process.off("exit", this.onExit);
    if (this.child.exitCode !== null || this.child.signalCode !== null) return;
    const gone = new Promise((resolve) => this.child.once("exit", resolve));
    this.child.kill();
    await Promise.race([gone, sleep(5000)]);
  }
}

export class Session {
  constructor(driver, id) {
    this.driver = driver;
    this.path = `/session/${id}`;
  }

  send(method, path, body) {
    return request(this.driver.base, method, this.path + path, body);
  }

  async stop() {
    if (!this.driver.sessions.delete(this)) return;
    await request(this.driver.base, "DELETE", this.path);
  }

  // A Chrome DevTools Protocol command, passed through chromedriver.
  cdp(cmd, params = {}) {
    return this.send("POST", "/goog/cdp/execute", { cmd, params });
  }

  navigate(url) {
    return this.send("POST", "/url", { url });
  }

  // Runs `fn` in the page with `args` (elements pass as element references);
  // a Promise it returns is awaited.
  execute(fn, ...args) {
    return this.send("POST", "/execute/sync", { script: `return (${fn}).apply(null, arguments);`, args });
  }

  // Polls `fn` in the page until it returns something truthy, and returns that.
  async waitFor(fn, ...args) {
    const deadline = Date.now() + WAIT_MS;
    for (;;) {
      const value = await this.execute(fn, ...args);
      if (value) return value;
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${fn} with ${JSON.stringify(args)}`);
      await sleep(POLL_MS);
    }
  }

  // The text of the first element matching `selector`, once there is one.
  async textOf(selector) {
    const found = await this.waitFor((s) => {
      const node = document.querySelector(s);
      return node && [node.textContent];
    }, selector);
    return found[0];
  }

  async screenshot(file) {
    await writeFile(file, Buffer.from(await this.send("GET", "/screenshot"), "base64"));
  }

  // --- locators ---------------------------------------------------------

  css(selector) {
    return {
      what: selector,
      find: () => this.send("POST", "/elements", { using: "css selector", value: selector }),
    };
  }

  // The innermost elements whose text (whitespace folded) contains `text`,
  // ignoring case, or equals it when `exact`.
  byText(text, { exact = false } = {}) {
    return { what: `text "${text}"`, find: () => this.execute(FIND_BY_TEXT, text, exact) };
  }

  // Elements with the ARIA `role` whose name (aria-label or text) contains `name`, ignoring case.
  byRole(role, name) {
    return { what: `${role} "${name}"`, find: () => this.execute(FIND_BY_ROLE, role, name) };
  }

  // The one element `locator` stands for, waiting for it to appear.
  async resolve(locator) {
    const deadline = Date.now() + WAIT_MS;
    for (;;) {
      const found = await locator.find();
      if (found.length > 1) throw new Error(`${locator.what} matches ${found.length} elements, expected one`);
      if (found.length === 1) return found[0][ELEMENT];
      if (Date.now() > deadline) throw new Error(`${locator.what} not found`);
      await sleep(POLL_MS);
    }
  }

  // Runs `act` on the element, finding it again while the page is redrawing.
  async withElement(locator, act) {
    const deadline = Date.now() + WAIT_MS;
    for (;;) {
      try {
        return await act(await this.resolve(locator));
      } catch (error) {
        if (!TRANSIENT.has(error.code) || Date.now() > deadline) throw error;
        await sleep(POLL_MS);
      }
    }
  }

  click(locator) {
    return this.withElement(locator, (id) => this.send("POST", `/element/${id}/click`, {}));
  }

  // Types `text` (which may hold KEY values) into the element, focusing it first.
  type(locator, text) {
    return this.withElement(locator, (id) => this.send("POST", `/element/${id}/value`, { text }));
  }

  // Replaces a field's text by typing over a selection of all of it. (WebDriver's
  // own clear would blur the field and so fire a change of its own.)
  fill(locator, text) {
    return this.withElement(locator, async (id) => {
      await this.execute((field) => field.select(), { [ELEMENT]: id });
      await this.send("POST", `/element/${id}/value`, { text });
    });
  }
}

// Page-side finders; they run in the browser, so they use only its globals.
const FIND_BY_TEXT = function (text, exact) {
  const fold = (s) => s.replace(/\s+/g, " ").trim();
  const want = exact ? fold(text) : fold(text).toLowerCase();
  const matches = (node) => (exact ? fold(node.textContent) === want : fold(node.textContent).toLowerCase().includes(want));
  const found = [];
  const visit = (node) => {
    let inner = false;
    for (const child of node.children) inner = visit(child) || inner;
    if (inner) return true;
    if (!matches(node)) return false;
    found.push(node);
    return true;
  };
  visit(document.body);
  return found;
};

const FIND_BY_ROLE = function (role, name) {
  const fold = (s) => s.replace(/\s+/g, " ").trim().toLowerCase();
  return [...document.querySelectorAll(`[role="${role}"]`)].filter((node) =>
    fold(node.getAttribute("aria-label") || node.textContent).includes(fold(name)),
  );
};
