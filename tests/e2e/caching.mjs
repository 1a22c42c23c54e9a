// The console's static files and fonts carry validators: a second visit to
// a page asks again for each and gets 304s, moving a small part of what the
// first visit did.
import { signedInPage, BASE, checkGuard, until, run } from './lib/harness.mjs';

const { browser, context, guard, page } = await signedInPage();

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
    const first = await visit();
    const firstStatic = first.filter(isStatic);
    t.ok(firstStatic.length >= 5 && firstStatic.every((r) => r.status === 200), `first visit's files: ${JSON.stringify(firstStatic)}`);
    const headers = (await page.request.get(BASE + '/static/css/app.css')).headers();
    t.ok(/^"[0-9a-f]+"$/.test(headers.etag || ''), `strong ETag: ${headers.etag}`);
    t.ok(!Number.isNaN(Date.parse(headers['last-modified'] || '')), `Last-Modified: ${headers['last-modified']}`);
    t.eq(headers['cache-control'], 'no-cache', 'Cache-Control');

    const second = await visit();
    const secondStatic = second.filter(isStatic);
    t.ok(secondStatic.length > 0, 'the files asked for again');
    t.eq(secondStatic.filter((r) => r.status !== 304), [], 'every file answered 304');
    const total = sum(second);
    t.ok(total < 20 * 1024, `second visit moved ${total} bytes: ${JSON.stringify(second)}`);
    t.ok(sum(first) > 5 * total, `first visit ${sum(first)} bytes, second ${total}`);
    checkGuard(t, guard);
  }],
]);
