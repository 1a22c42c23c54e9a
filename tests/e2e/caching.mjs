// The console's static files and fonts carry validators: a second visit to
// a page asks again for each and gets 304s, moving a small part of what the
// first visit did.
import { launch, signIn, BASE, until, run } from './lib/harness.mjs';

// A context of its own without the harness's request guard: a routed
// context bypasses the browser's cache, which is what this looks at.
const browser = await launch();
const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
const pageErrors = [];
const page = await context.newPage();
page.on('pageerror', (err) => pageErrors.push(String(err)));

// Every finished request of the page as the network saw it: address,
// status, bytes on the wire (headers included).
const cdp = await context.newCDPSession(page);
await cdp.send('Network.enable');
const seen = new Map();
let finished = [];
cdp.on('Network.responseReceived', (e) => seen.set(e.requestId, { url: e.response.url, status: e.response.status }));
cdp.on('Network.loadingFinished', (e) => {
  const r = seen.get(e.requestId);
  if (r) finished.push({ ...r, bytes: e.encodedDataLength });
});

// Signing in lands on the dashboard: the cold load of the shared files.
await signIn(page);
await page.evaluate(() => document.fonts.ready);
await page.waitForLoadState('networkidle');
const cold = finished.slice();

// Loads /peers and gives what it moved once the table is drawn and the
// network is quiet.
async function visit() {
  finished = [];
  await page.goto(BASE + '/peers');
  await until(async () => !(await page.locator('#peers-table').innerText()).includes('Loading...'), 'the peers table');
  await page.evaluate(() => document.fonts.ready);
  await page.waitForLoadState('networkidle');
  return finished.slice();
}

const sum = (rs) => rs.reduce((n, r) => n + r.bytes, 0);
const isStatic = (r) => new URL(r.url).pathname.startsWith('/static/');

await run(browser, [
  ['a second visit revalidates: 304s and under 20 KB', async (t) => {
    const coldStatic = cold.filter(isStatic);
    t.ok(coldStatic.length >= 5 && coldStatic.every((r) => r.status === 200), `cold load's files: ${JSON.stringify(coldStatic)}`);
    const headers = (await page.request.get(BASE + '/static/css/app.css')).headers();
    t.ok(/^"[0-9a-f]+"$/.test(headers.etag || ''), `strong ETag: ${headers.etag}`);
    t.ok(!Number.isNaN(Date.parse(headers['last-modified'] || '')), `Last-Modified: ${headers['last-modified']}`);
    t.eq(headers['cache-control'], 'no-cache', 'Cache-Control');

    await visit();
    const second = await visit();
    const secondStatic = second.filter(isStatic);
    t.ok(secondStatic.filter((r) => r.status === 304).length >= 5, `files answered 304: ${JSON.stringify(secondStatic)}`);
    // Each file moves its headers only (the browser may report a 304 of
    // its own request, the icon's, as the cached 200).
    t.eq(secondStatic.filter((r) => r.bytes > 1024), [], 'files moved whole');
    const total = sum(second);
    t.ok(total < 20 * 1024, `second visit moved ${total} bytes: ${JSON.stringify(second)}`);
    t.ok(sum(cold) > 5 * total, `cold load ${sum(cold)} bytes, second visit ${total}`);
    t.eq(pageErrors, [], 'page errors');
  }],
]);
