// Shared set-up of the console's browser tests: the system's chromium,
// contexts that refuse and count every request off the daemon, collectors of
// page errors and console errors, sign-in through the stand-in account
// service, screenshots, and a small runner of named cases.
//
// The C++ driver (browser_run.hpp) passes the addresses in the environment.
import { chromium } from 'playwright-core';
import fs from 'node:fs';
import path from 'node:path';

export const BASE = mustEnv('CVBGP_E2E_BASE');
export const STANDIN = process.env.CVBGP_E2E_STANDIN || '';
export const USER = process.env.CVBGP_E2E_USER || '';
export const DAEMON_PID = Number(process.env.CVBGP_E2E_DAEMON_PID || 0);
const SHOTS = process.env.CVBGP_E2E_SCREENSHOTS || '';

// Loopback addresses the script may write into records (peers', edges',
// routers' addresses), at least `count` of them, from the environment
// variable `name` (a comma-separated list): nothing binds them, so a
// connection there is refused at once. CVBGP_E2E_HOSTS holds the case's own.
export function envHosts(name, count) {
  const hosts = (process.env[name] || '').split(',').filter(Boolean);
  if (hosts.length < count) {
    throw new Error(`${name} holds ${hosts.length} addresses, ${count} wanted: run this script through its ctest entry`);
  }
  return hosts;
}

export const caseHosts = (count) => envHosts('CVBGP_E2E_HOSTS', count);

function mustEnv(name) {
  const v = process.env[name];
  if (!v) throw new Error(`${name} is not set: run this script through its ctest entry`);
  return v;
}

export async function launch() {
  return chromium.launch({
    executablePath: process.env.CVBGP_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
  });
}

// A fresh context (its own profile and cookies) with its guards. Requests to
// an origin other than the daemon's are aborted and counted; the stand-in
// account service is allowed only where `allowStandin` is set.
export async function openContext(browser, { allowStandin = false, viewport = { width: 1280, height: 800 } } = {}) {
  const context = await browser.newContext({ viewport });
  // Bounds, not pacing: a sanitized daemon on a loaded machine answers slowly.
  context.setDefaultTimeout(120000);
  context.setDefaultNavigationTimeout(120000);
  const allowed = new Set([new URL(BASE).origin]);
  if (allowStandin && STANDIN) allowed.add(new URL(STANDIN).origin);
  const guard = { offOrigin: [], pageErrors: [], consoleErrors: [], cspViolations: [], responses: [] };
  // Every refusal of the pages' Content-Security-Policy, said on the console
  // where the guard below collects it (the init script is the browser's, not
  // the page's, so the policy does not stop it).
  await context.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) => {
      console.error(`CSP violation: ${e.violatedDirective} blocked ${e.blockedURI || '(inline)'} at ${e.sourceFile || document.URL}:${e.lineNumber}`);
    });
  });
  await context.route('**/*', (route) => {
    const url = route.request().url();
    let origin = '';
    try {
      origin = new URL(url).origin;
    } catch (_) {
      // data: and the like have no origin of their own
    }
    if (url.startsWith('data:') || allowed.has(origin)) return route.continue();
    guard.offOrigin.push(url);
    return route.abort('blockedbyclient');
  });
  context.on('page', (page) => watchPage(page, guard));
  context.on('response', (res) => guard.responses.push({ url: res.url(), status: res.status() }));
  return { context, guard };
}

function watchPage(page, guard) {
  page.on('pageerror', (err) => guard.pageErrors.push(String(err)));
  page.on('console', (msg) => {
    if (msg.type() !== 'error') return;
    const text = msg.text();
    if (text.startsWith('CSP violation: ') || /Content Security Policy/.test(text)) guard.cspViolations.push(text);
    else guard.consoleErrors.push(text);
  });
}

// Checks what every test ends with: no request off the daemon, no page
// error, no refusal by the Content-Security-Policy, and no console error but
// those matching `allowedConsole` (the "Failed to load resource" lines of
// answers the test provoked).
export function checkGuard(t, guard, allowedConsole = []) {
  t.eq(guard.offOrigin, [], 'requests to other origins');
  t.eq(guard.pageErrors, [], 'page errors');
  t.eq(guard.cspViolations, [], 'Content-Security-Policy violations');
  const unexpected = guard.consoleErrors.filter((text) => !allowedConsole.some((re) => re.test(text)));
  t.eq(unexpected, [], 'console errors');
}

// The browser's way in: "/oauth/start", the stand-in's redirect, the callback.
export async function signIn(page) {
  await page.goto(BASE + '/oauth/start');
  await page.waitForURL((u) => u.origin === new URL(BASE).origin && u.pathname === '/');
}

// The opening of most scripts: chromium, a guarded context that may use the
// stand-in sign-in, and one signed-in page (with the clipboard where asked).
export async function signedInPage({ clipboard = false, daemonOnRequest = false } = {}) {
  const browser = await launch();
  if (daemonOnRequest) await askDriver('start daemon');
  const { context, guard } = await openContext(browser, { allowStandin: true });
  if (clipboard) await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: BASE });
  const page = await context.newPage();
  await signIn(page);
  return { browser, context, guard, page };
}

export async function screenshot(page, name) {
  if (!SHOTS) return;
  const file = path.join(SHOTS, name.replace(/[^A-Za-z0-9_.-]+/g, '_') + '.png');
  await page.screenshot({ path: file, fullPage: true });
  console.log(`screenshot: ${file}`);
}

// Polls `probe` (on node's own timers, so a page clock cannot stop it).
let driverAsked = 0;

// Asks the C++ driver to act (start the daemon, stop an edge, ...): it reads
// "cvbgp-e2e <n>: <what>" lines on the output, in order, and writes the
// number of the last one done to CVBGP_E2E_ACK.
export async function askDriver(what, timeoutMs = 90000) {
  driverAsked++;
  const n = driverAsked;
  console.log(`cvbgp-e2e ${n}: ${what}`);
  const end = Date.now() + timeoutMs;
  for (;;) {
    let done = 0;
    try {
      done = Number(fs.readFileSync(process.env.CVBGP_E2E_ACK, 'utf8')) || 0;
    } catch (_) {
      // not written yet
    }
    if (done >= n) return;
    if (Date.now() > end) throw new Error(`the driver did not do "${what}"`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// The default bound is the context's own (60 s): a sanitizer daemon on a
// loaded machine may take that long, and a bound only ends a failing wait.
export async function until(probe, what, timeoutMs = 60000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await probe();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}

class Checks {
  constructor(name) {
    this.name = name;
    this.failures = [];
  }
  ok(cond, what) {
    if (!cond) this.failures.push(what);
  }
  eq(got, want, what) {
    const g = JSON.stringify(got);
    const w = JSON.stringify(want);
    if (g !== w) this.failures.push(`${what}: got ${g}, want ${w}`);
  }
}

// Runs named cases in order; a case fails on a failed check or a throw.
// Closes the browser, then exits 1 when any failed.
export async function run(browser, cases) {
  let failed = 0;
  for (const [name, fn] of cases) {
    const t = new Checks(name);
    try {
      await fn(t);
    } catch (err) {
      t.failures.push(`threw: ${err && err.stack ? err.stack : err}`);
    }
    if (t.failures.length) {
      failed++;
      console.log(`FAIL ${name}`);
      for (const f of t.failures) console.log(`  - ${f}`);
    } else {
      console.log(`ok   ${name}`);
    }
  }
  console.log(failed ? `${failed} of ${cases.length} failed` : `all ${cases.length} passed`);
  await browser.close();
  process.exit(failed ? 1 : 0);
}

// Every dialog of `page` as { type, message }, in order. A confirmation is
// accepted while `confirm` is true and dismissed otherwise; alerts are
// accepted.
export function recordDialogs(page, { confirm = true } = {}) {
  const rec = {
    log: [],
    confirm,
    // A prompt's answer: the text typed, or null for OK on the pre-filled
    // value (chromium's bare accept answers "" instead, as if it was cleared).
    prompt: null,
    texts() { return this.log.map((d) => `${d.type}: ${d.message}`); },
    clear() { this.log.length = 0; },
  };
  page.on('dialog', (d) => {
    rec.log.push({ type: d.type(), message: d.message() });
    if (d.type() === 'prompt') return d.accept(rec.prompt === null ? d.defaultValue() : rec.prompt);
    return d.type() === 'confirm' && !rec.confirm ? d.dismiss() : d.accept();
  });
  return rec;
}

// Every toast `page` shows, kept past its fade: a loaded machine may look only
// after a 3 s toast has gone. `seen(text, ms)` waits for one not yet taken and
// takes it, so that each action's own toast is the one that counts.
export async function recordToasts(page, selector = '#toast-area .toast') {
  await page.addInitScript((sel) => {
    window.__toasts = [];
    new MutationObserver((records) => {
      for (const r of records) {
        for (const n of r.addedNodes) if (n.nodeType === 1 && n.matches(sel)) window.__toasts.push(n.textContent);
      }
    }).observe(document, { childList: true, subtree: true });
  }, selector);
  return {
    seen: (want, ms = 30000) => until(() => page.evaluate((text) => {
      const at = (window.__toasts || []).indexOf(text);
      if (at < 0) return false;
      window.__toasts.splice(at, 1);
      return true;
    }, want), `toast "${want}"`, ms),
    texts: () => page.evaluate(() => window.__toasts || []),
  };
}

// Every /api request `page` sends, in order: method, path, query and the JSON
// body (or the raw text when it is not JSON). Empty `sent` to start afresh;
// `sentTo(method, re)` keeps those of one method whose path matches.
export function recordApiRequests(page) {
  const sent = [];
  page.on('request', (r) => {
    const u = new URL(r.url());
    if (!u.pathname.startsWith('/api/')) return;
    let body = null;
    try { body = r.postDataJSON(); } catch (_) { body = r.postData(); }
    sent.push({ method: r.method(), path: u.pathname, query: Object.fromEntries(u.searchParams), body });
  });
  const sentTo = (method, re) => sent.filter((s) => s.method === method && re.test(s.path));
  return { sent, sentTo };
}

// Deletes every entry of the API list at `listPath` through the page's own
// `API` helper, each by its `id`, so a page can be shown empty.
export async function deleteAllOf(page, listPath) {
  await page.evaluate(async (base) => {
    for (const e of (await API.get(base)) || []) await API.del(base + '/' + encodeURIComponent(e.id));
  }, listPath);
}

// The daemon's API as the context's signed-in user: the parsed answer, or a
// throw naming the call and the answer.
export function apiClient(context) {
  return async function api(method, path, data) {
    const res = await context.request.fetch(BASE + '/api' + path, { method, data });
    if (!res.ok()) throw new Error(`${method} ${path}: ${res.status()} ${await res.text()}`);
    const text = await res.text();
    return text ? JSON.parse(text) : null;
  };
}
