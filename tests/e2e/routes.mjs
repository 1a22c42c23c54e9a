// The looking glass: a search of one address lists the edge's covering route
// labelled by the edge, with the ROA feed's verdict; an empty text asks
// nothing; a failed search shows a danger box. The edge's name would run a
// script unless escaped.
import { signedInPage, BASE, checkGuard, screenshot, until, run } from './lib/harness.mjs';

const EDGE_IP = process.env.CVBGP_E2E_EDGE_IP;
const PROBE = '<img src=x onerror="window.__x=1">';
const ALLOWED = [/^Failed to load resource: the server responded with a status of 500/];

const { browser, context, guard, page } = await signedInPage();

await page.evaluate(([name, ip]) => API.post('/edges', { name, short_name: 'HOU', location: 'Houston', peer_ip: ip }),
  [PROBE, EDGE_IP]);
// The edge's session comes up and its route reaches the tables.
await until(async () => {
  const lg = await page.evaluate(() => API.get('/looking-glass?prefix=192.0.2.1'));
  return lg.route_count > 0 && lg.rpki !== null;
}, 'the edge route in the looking glass', 90000);

const lookingGlassRequests = [];
page.on('request', (req) => {
  if (new URL(req.url()).pathname === '/api/looking-glass') lookingGlassRequests.push(req.url());
});

async function search(text) {
  await page.fill('#lg-prefix', text);
  await page.click('#lg-search');
}

await run(browser, [
  ['an address finds the covering route, labelled by its edge, with the verdict', async (t) => {
    await page.goto(BASE + '/routes');
    t.eq(await page.locator('.page-header h2').textContent(), 'Looking Glass', 'heading');
    t.eq(await page.locator('.page-header .ws-text').count(), 1, 'connection indicator');
    await search('192.0.2.1');
    await page.waitForSelector('#lg-results .lg-info');
    t.eq(lookingGlassRequests.map((u) => new URL(u).searchParams.get('prefix')), ['192.0.2.1'], 'sent as typed');
    const api = await page.evaluate(() => API.get('/looking-glass?prefix=192.0.2.1'));
    t.eq(await page.locator('#lg-results .lg-info').textContent(),
      `Found ${api.route_count} routes for 192.0.2.1 · RPKI: valid`, 'info line');
    const rows = await page.$$eval('#lg-table tbody tr', (trs) => trs.map((tr) => {
      const cells = [...tr.children];
      return {
        prefix: cells[0].textContent,
        source: cells[1].textContent,
        accented: !!cells[1].querySelector('.text-accent'),
        path: [...cells[3].querySelectorAll('.as-chip')].map((c) => c.textContent),
        communities: [...cells[6].querySelectorAll('.community-tag')].map((c) => c.textContent),
      };
    }));
    t.eq(rows.length, api.route_count, 'one row per route');
    t.ok(rows.length > 0, 'rows');
    for (const r of rows) {
      t.eq(r, { prefix: '192.0.2.0/24', source: `HOU (${PROBE})`, accented: true, path: ['64500'], communities: ['65000:100'] },
        'edge row');
    }
    t.eq(await page.evaluate(() => typeof window.__x), 'undefined', 'window.__x');
    await screenshot(page, 'looking-glass');
  }],

  ['no route: the count alone, no verdict, no table', async (t) => {
    await search('198.51.100.7');
    await until(async () => (await page.locator('#lg-results').textContent()).includes('198.51.100.7'), 'the answer');
    t.eq(await page.locator('#lg-results .lg-info').textContent(), 'Found 0 routes for 198.51.100.7', 'info line');
    t.eq(await page.locator('#lg-table').count(), 0, 'no table');
  }],

  ['an empty text asks nothing', async (t) => {
    const before = lookingGlassRequests.length;
    const shown = await page.locator('#lg-results').innerHTML();
    await search('');
    await page.waitForTimeout(300);
    t.eq(lookingGlassRequests.length, before, 'requests');
    t.eq(await page.locator('#lg-results').innerHTML(), shown, 'results kept');
  }],

  ['rows from a peer that is no edge: the address muted; zero preference and MED empty', async (t) => {
    await page.route('**/api/looking-glass*', (route) => route.fulfill({
      status: 200, contentType: 'application/json', body: JSON.stringify({
        prefix: '203.0.113.0/24', route_count: 2, rpki: null, routes: [
          { prefix: '203.0.113.0/24', peer_ip: PROBE, next_hop: '198.51.100.1', as_path: [64501], local_pref: 0, med: 0, best: true },
          { prefix: '203.0.113.0/24', peer_ip: '198.51.100.2', next_hop: '198.51.100.2', as_path: [], local_pref: 150, med: 7,
            communities: [PROBE], best: false },
        ],
      }),
    }));
    await search('203.0.113.0/24');
    await until(async () => (await page.locator('#lg-table tbody tr').count()) === 2, 'the fixture rows');
    t.eq(await page.locator('#lg-results .lg-info').textContent(), 'Found 2 routes for 203.0.113.0/24', 'no verdict for null');
    const rows = await page.$$eval('#lg-table tbody tr', (trs) => trs.map((tr) => {
      const c = [...tr.children];
      return [c[1].textContent, !!c[1].querySelector('.text-muted'), c[3].textContent, c[4].textContent, c[5].textContent,
        c[6].textContent, !!c[7].querySelector('i')];
    }));
    t.eq(rows, [
      [PROBE, true, '64501', '', '', '-', true],
      ['198.51.100.2', true, '-', '150', '7', PROBE, false],
    ], 'rows');
    t.eq(await page.evaluate(() => typeof window.__x), 'undefined', 'window.__x');
    await page.unroute('**/api/looking-glass*');
  }],

  ['a failed search shows a danger box with the message', async (t) => {
    await page.route('**/api/looking-glass*', (route) => route.fulfill({
      status: 500, contentType: 'application/json', body: JSON.stringify({ error: `boom ${PROBE}` }),
    }));
    await search('192.0.2.1');
    await page.waitForSelector('#lg-results .alert-danger');
    t.eq(await page.locator('#lg-results .alert-danger').textContent(), `API error 500: boom ${PROBE}`, 'danger box');
    t.eq(await page.evaluate(() => typeof window.__x), 'undefined', 'window.__x');
    await page.unroute('**/api/looking-glass*');
    checkGuard(t, guard, ALLOWED);
  }],
]);
