// The ASN Lookup page: ?asn=AS64500 loads and the address becomes
// ?asn=64500; the no-ROA warning, the no-customer card, the customer card,
// session cards coloured by state with their uptime, the route table with
// its reasons and warnings; the failure text; hostile texts stay text.
import { BASE, signedInPage, checkGuard, screenshot, until, run, apiClient, recordApiRequests } from './lib/harness.mjs';

const EDGE_AMS = process.env.CVBGP_E2E_EDGE_AMS;
const EDGE_FRA = process.env.CVBGP_E2E_EDGE_FRA;
const PROBE = '<img src=x onerror="window.__x=1">';
// The failure case asks for an AS text the daemon refuses; the dashboard,
// where the sign-in lands, asks the stub edges for a status they don't serve.
const ALLOWED = [/^Failed to load resource: the server responded with a status of (400|502)/];

const { browser, context, guard, page } = await signedInPage();
const api = apiClient(context);
const { sent, sentTo } = recordApiRequests(page);

await api('POST', '/edges', { name: 'Amsterdam', short_name: 'ams', api_url: EDGE_AMS, api_secret: 'edge-secret' });
await api('POST', '/edges', { name: 'Frankfurt', short_name: 'fra', api_url: EDGE_FRA });
await until(async () => (await api('GET', '/asn/64500')).rpki_available, 'the ROA feed', 60000);

const sessionCard = (edge, ip) => page.locator(`.asn-session[data-edge="${edge}"][data-ip="${ip}"]`);
const colour = (locator) => locator.evaluate((el) => getComputedStyle(el).color);
async function lookUp(text) {
  await page.fill('#asn-input', text);
  await page.click('#asn-submit');
}

await run(browser, [
  ['?asn=AS64500 loads, asks for 64500 and becomes ?asn=64500', async (t) => {
    sent.length = 0;
    const res = await page.goto(BASE + '/asn-lookup?asn=AS64500');
    t.eq([res.status(), await page.title()], [200, 'ASN Lookup - CV BGP Tool'], 'page');
    t.eq(await page.locator('.nav-item.active').getAttribute('href'), '/asn-lookup', 'active entry');
    t.ok((await res.text()).includes('<span class="ws-text">Connecting...</span>'), 'connection indicator');
    t.eq(await page.locator('.card-header h3', { hasText: 'Peer Inspection' }).count(), 1, 'the explanation card');
    await until(async () => (await page.locator('.asn-session').count()) > 0, 'the report');
    t.eq(new URL(page.url()).pathname + new URL(page.url()).search, '/asn-lookup?asn=64500', 'address');
    t.eq(sentTo('GET', /^\/api\/asn\//).map((s) => s.path), ['/api/asn/64500'], 'request');
    t.eq(await page.locator('#asn-input').inputValue(), 'AS64500', 'the field keeps the text');
    t.eq(await page.locator('.asn-no-roa').count(), 0, 'ROAs held: no warning');
    t.eq(await page.locator('.asn-no-customer').count(), 0, 'a customer: no empty card');
    await screenshot(page, 'asn-lookup');
  }],

  ['the customer card', async (t) => {
    const card = page.locator('.asn-customer[data-customer="cp-ams-64500"]');
    t.eq(await card.locator('.asn-customer-name').innerText(), 'Acme', 'name');
    t.eq(await card.locator('.asn-customer-pop').innerText(), 'AMS', 'POP in upper case');
    t.eq(await card.locator('.asn-customer-asset').innerText(), 'AS-ACME', 'AS-set');
    t.ok((await card.innerText()).includes('cone 1 ASNs, 1 IRR prefixes'), 'cone size and IRR count');
    t.eq(await card.locator('.asn-customer-declared').innerText(), '2', 'declared count');
    t.eq(await card.locator('.asn-customer-state').innerText(), 'enabled', 'state');
    t.eq(await card.locator('.asn-customer-ip').allInnerTexts(), ['192.0.2.10', '192.0.2.11'], 'addresses');
    t.eq(await card.locator('.asn-customer-description').innerText(), PROBE, 'the description as text');
    t.eq(await page.evaluate(() => typeof window.__x), 'undefined', 'window.__x');
  }],

  ['session cards: edge, address, state colour, uptime, error', async (t) => {
    const cards = await page.locator('.asn-session').evaluateAll((els) => els.map((e) => `${e.dataset.edge} ${e.dataset.ip}`));
    t.eq(cards, ['ams 192.0.2.10', 'ams 192.0.2.99', 'fra ', 'ams 192.0.2.11'], 'lines in order');
    const up = sessionCard('ams', '192.0.2.10');
    const idle = sessionCard('ams', '192.0.2.99');
    const down = sessionCard('fra', '');
    const missing = sessionCard('ams', '192.0.2.11');
    t.eq(await up.locator('.asn-session-edge').innerText(), 'AMS', 'edge in upper case');
    const states = [];
    for (const c of [up, idle, down, missing]) {
      const badge = c.locator('.asn-session-state');
      states.push([await badge.innerText(), (await badge.getAttribute('class')).split(' ').find((k) => k.startsWith('badge-'))]);
    }
    t.eq(states, [['established', 'badge-up'], ['active', 'badge-idle'], ['edge_unreachable', 'badge-down'],
      ['not_provisioned', 'badge-idle']], 'states and their classes');
    const colours = new Set([await colour(up.locator('.asn-session-state')), await colour(idle.locator('.asn-session-state')),
      await colour(down.locator('.asn-session-state'))]);
    t.eq(colours.size, 3, 'green, amber and red differ');
    t.eq(await up.locator('.asn-uptime').innerText(), 'up 1h 0m', 'uptime');
    t.eq(await idle.locator('.asn-uptime').count(), 0, 'no uptime at 0');
    const error = down.locator('.asn-session-error');
    t.ok((await error.innerText()).includes('<i>speaker down</i>'), `the edge's error as text: ${await error.innerText()}`);
    t.eq(await colour(error), await colour(down.locator('.asn-session-state')), 'the error in red');
    t.eq(await down.locator('table').count(), 0, 'no table without routes');
  }],

  ['the route table: columns, states, RPKI colours, origin, path, reasons and warnings', async (t) => {
    const card = sessionCard('ams', '192.0.2.10');
    t.eq((await card.locator('thead th').allTextContents()).map((s) => s.trim()), ['Prefix', 'State', 'RPKI', 'Auth', 'Origin', 'AS Path', 'Reason / Warnings'], 'columns');
    t.eq([await card.locator('.asn-accepted').innerText(), await card.locator('.asn-filtered').innerText(),
      await card.locator('.asn-not-received').innerText()], ['2', '1', '1'], 'counts');
    const rows = await card.locator('tbody tr').evaluateAll((trs) => trs.map((tr) => [...tr.querySelectorAll('td')].slice(0, 6).map((td) => td.innerText.trim())));
    t.eq(rows, [
      ['45.10.0.0/22', 'accepted', 'valid', 'declared', 'AS64500', '64500'],
      ['45.66.0.0/24', 'filtered', 'invalid', 'declared', 'AS64500', '64500'],
      ['45.30.0.0/24', 'accepted', 'not-found', 'none', 'AS65999', '64500 65999'],
      ['45.40.0.0/24', 'not_received', '', 'irr', '', ''],
    ], 'rows');
    const rpki = (prefix) => card.locator(`tr[data-prefix="${prefix}"] .asn-rpki`);
    t.ok((await rpki('45.10.0.0/22').getAttribute('class')).includes('text-accent'), 'valid green');
    t.ok((await rpki('45.66.0.0/24').getAttribute('class')).includes('text-danger'), 'invalid red');
    t.ok(await colour(rpki('45.10.0.0/22')) !== await colour(rpki('45.66.0.0/24')), 'two colours');
    t.eq(await card.locator('tr[data-prefix="45.66.0.0/24"] .asn-reason').innerText(),
      'RPKI invalid \u2014 a ROA covers this prefix but authorizes a different origin AS (or the announcement is more specific than the ROA maxLength)', 'reason');
    t.eq(await card.locator('tr[data-prefix="45.30.0.0/24"] .asn-warning').allInnerTexts(), [
      '\u26a0 no ROA covers this prefix \u2014 RPKI-unknown; suggest the customer creates one',
      "\u26a0 origin AS is outside the peer's as-set cone"], 'warnings, one a line');
    t.eq(await card.locator('tr[data-prefix="45.40.0.0/24"] .asn-reason').innerText(), 'authorized but not announced by the peer', 'not received');
    t.eq(await sessionCard('ams', '192.0.2.99').locator('.asn-route').count(), 3, 'every authorised prefix not received');
  }],

  ['an AS without customers; a validator without ROAs', async (t) => {
    await page.route('**/api/asn/64777', async (route) => {
      const res = await route.fetch();
      route.fulfill({ response: res, json: { ...(await res.json()), rpki_available: false } });
    });
    await lookUp('as64777');
    await until(async () => (await page.locator('.asn-no-customer').count()) === 1, 'the empty report');
    t.eq(new URL(page.url()).search, '?asn=64777', 'address');
    t.ok((await page.locator('.asn-no-customer').innerText()).includes('AS64777'), 'the no-customer card');
    t.ok((await page.locator('.asn-no-roa').innerText()).includes('RPKI column shows "unknown"'), 'the no-ROA card');
    t.eq(await page.locator('.asn-session').evaluateAll((els) => els.map((e) => e.dataset.edge)), ['fra'], 'only the silent edge');
    await page.unroute('**/api/asn/64777');
  }],

  ['a failed lookup', async (t) => {
    await lookUp('abc');
    await until(async () => (await page.locator('.asn-failed').count()) === 1, 'the failure');
    t.eq(await page.locator('.asn-failed').innerText(), 'Lookup failed: API error 400: invalid ASN', 'text');
    t.eq(new URL(page.url()).search, '?asn=64777', 'the address stays');
    t.eq(await page.evaluate(() => typeof window.__x), 'undefined', 'window.__x');
    checkGuard(t, guard, ALLOWED);
  }],
]);
