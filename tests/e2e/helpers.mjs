// The shared script's helpers and API client, in the browser.
import { signedInPage, BASE, checkGuard, run } from './lib/harness.mjs';

const PROVOKED = /^Failed to load resource: the server responded with a status of (404|500|502)/;

const { browser, context, guard, page } = await signedInPage();

// Runs `fn` (a helper name) over each input in the page; gives the results.
async function each(fn, inputs, asText = false) {
  return page.evaluate(({ fn, inputs, asText }) => inputs.map((v) => {
    const out = window[fn] ? window[fn](v) : globalThis.eval(fn)(v);
    if (!asText) return out;
    const el = document.createElement('div');
    el.innerHTML = out;
    return { text: el.textContent, elements: el.querySelectorAll('*').length, classes: [...el.querySelectorAll('*')].map((e) => e.className) };
  }), { fn, inputs, asText });
}

await run(browser, [
  ['formatUptime', async (t) => {
    const cases = [[0, '-'], [null, '-'], [300, '5m'], [14700, '4h 5m'], [273900, '3d 4h 5m'], [86400, '1d 0h 0m'], [3599, '59m']];
    t.eq(await each('formatUptime', cases.map((c) => c[0])), cases.map((c) => c[1]), 'formatted');
  }],

  ['statusBadge', async (t) => {
    const cases = [['established', 'UP'], ['ESTABLISHED', 'UP'], ['idle', 'IDLE'], ['Active', 'ACTIVE'],
      ['connect', 'CONNECT'], ['opensent', 'DOWN'], [null, 'DOWN'], ['', 'DOWN']];
    const got = await each('statusBadge', cases.map((c) => c[0]), true);
    t.eq(got.map((g) => g.text), cases.map((c) => c[1]), 'badge texts');
    t.eq(got[0].classes, ['badge badge-up'], 'up badge class');
  }],

  ['typeBadge', async (t) => {
    const cases = [['customer', 'Customer'], ['UPSTREAM', 'Upstream'], ['Peer', 'Peer'], ['internal', 'Internal'],
      ['<img src=x onerror=window.__x=1>', '<img src=x onerror=window.__x=1>']];
    const got = await each('typeBadge', cases.map((c) => c[0]), true);
    t.eq(got.map((g) => g.text), cases.map((c) => c[1]), 'badge texts');
    t.eq(got[4].elements, 1, 'an unknown type is text inside its badge, not markup');
    t.eq(await each('typeBadge', [null, '']), ['-', '-'], 'absent type');
  }],

  ['escapeHtml', async (t) => {
    t.eq(await each('escapeHtml', [`<a href="x">'&`, null, undefined, 0, 'plain']),
      ['&lt;a href=&quot;x&quot;&gt;&#39;&amp;', '', '', '0', 'plain'], 'escaped');
  }],

  ['asPathHtml and communityTags', async (t) => {
    const path = await each('asPathHtml', [[65001, 65002, '<b>']], true);
    t.eq([path[0].text, path[0].elements], ['6500165002<b>', 4], 'AS chips');
    t.eq(await each('asPathHtml', [[], null]), ['-', '-'], 'empty path');
    const tags = await each('communityTags', [['65550:0:1', '<i>x</i>']], true);
    t.eq([tags[0].text, tags[0].elements], ['65550:0:1 <i>x</i>', 2], 'community tags');
    t.eq(await each('communityTags', [[], null]), ['-', '-'], 'no communities');
  }],

  ['apiFail messages of failed answers', async (t) => {
    await page.route('**/api/probe/404', (r) => r.fulfill({ status: 404, contentType: 'application/json', body: '{"error":"edge not found"}' }));
    await page.route('**/api/probe/502', (r) => r.fulfill({ status: 502, contentType: 'text/html', body: '<html><body>Bad Gateway</body></html>' }));
    await page.route('**/api/probe/500-no-text', (r) => r.fulfill({ status: 500, contentType: 'application/json', body: '{"status":"x"}' }));
    const got = await page.evaluate(async () => {
      const out = [];
      for (const p of ['/probe/404', '/probe/502', '/probe/500-no-text']) {
        try {
          await API.get(p);
          out.push('resolved');
        } catch (e) {
          out.push(e.message);
        }
      }
      return out;
    });
    t.eq(got, ['API error 404: edge not found', 'API error: 502', 'API error: 500'], 'messages');
  }],

  ['API sends JSON to /api with its method and parses the answer', async (t) => {
    const seen = [];
    await page.route('**/api/probe/echo', (r) => {
      const req = r.request();
      seen.push({ method: req.method(), accept: req.headers()['accept'], type: req.headers()['content-type'] || '', body: req.postData() });
      return r.fulfill({ status: 200, contentType: 'application/json', body: '{"ok":true}' });
    });
    const answers = await page.evaluate(async () => [
      await API.get('/probe/echo'), await API.post('/probe/echo', { a: 1 }), await API.put('/probe/echo', { b: '<x>' }),
      await API.del('/probe/echo'), await API.post('/probe/echo'),
    ]);
    t.eq(answers, [{ ok: true }, { ok: true }, { ok: true }, { ok: true }, { ok: true }], 'answers');
    t.eq(seen, [
      { method: 'GET', accept: 'application/json', type: '', body: null },
      { method: 'POST', accept: 'application/json', type: 'application/json', body: '{"a":1}' },
      { method: 'PUT', accept: 'application/json', type: 'application/json', body: '{"b":"<x>"}' },
      { method: 'DELETE', accept: 'application/json', type: '', body: null },
      { method: 'POST', accept: 'application/json', type: '', body: null },
    ], 'requests');
    const status = await page.evaluate(() => API.get('/status'));
    t.ok(status && typeof status === 'object', 'the daemon status through API.get');
  }],

  ['the page path marks its entry, a prefix marks only past "/"', async (t) => {
    for (const [path, want] of [['/', ['/']], ['/peers/192.0.2.1', ['/peers']], ['/edges', ['/edges']]]) {
      await page.goto(BASE + path);
      t.eq(await page.$$eval('.nav-item.active', (els) => els.map((e) => e.getAttribute('href'))), want, path);
    }
    // The marking rule itself, on paths whose pages come with later work.
    const marks = await page.evaluate(() => ['/routers/abc', '/routes', '/config/x'].map((p) => {
      history.replaceState(null, '', p);
      markActiveNav();
      return [...document.querySelectorAll('.nav-item.active')].map((e) => e.getAttribute('href'));
    }));
    t.eq(marks, [['/routers'], ['/routes'], ['/config']], 'marks');
  }],

  ['peers.status fills the stat cards; handlers run in order', async (t) => {
    await page.goto(BASE + '/');
    const got = await page.evaluate(() => {
      const calls = [];
      ws.on('probe', (data, time) => calls.push(['first', data, time]));
      ws.on('probe', (data) => calls.push(['second', data]));
      ws.emit('probe', 7, 't');
      ws.emit('peers.status', { total: 3, established: 2 }, 't');
      return { calls, stats: ['stat-total', 'stat-up', 'stat-down'].map((id) => document.getElementById(id).textContent) };
    });
    t.eq(got.calls, [['first', 7, 't'], ['second', 7]], 'handler order');
    t.eq(got.stats, ['3', '2', '0'], 'stat cards');
  }],

  ['deployer widget stand-in is loaded', async (t) => {
    t.eq(await page.evaluate(() => [typeof DeployerWidget.stash, typeof DeployerWidget.refresh]), ['function', 'function'], 'globals');
    checkGuard(t, guard, [PROVOKED]);
  }],
]);
