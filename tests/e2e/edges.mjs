// The edge daemons page: fabric and edge forms with the bodies they send,
// the write-only API secret kept by an edit, fabric and edge deletes behind
// their confirmations, the Junos and deploy windows, a BIRD session as an
// edge's iBGP peer in the stats, and server texts kept as text.
import { signedInPage, BASE, checkGuard, screenshot, until, run, recordDialogs, apiClient, recordApiRequests, caseHosts } from './lib/harness.mjs';

const BIRD = process.env.CVBGP_E2E_BIRD;
const EDGE_API = process.env.CVBGP_E2E_EDGE_API;
const SECRET = process.env.CVBGP_E2E_SECRET;
// The linked router's address.
const [ROUTER_HOST] = caseHosts(1);
const PROBE = '<img src=x onerror="window.__x=1">';
// The edge page visited on the way asks the remote status of an edge that
// does not answer (502); the failed-text case provokes 500s.
const ALLOWED = [/^Failed to load resource: the server responded with a status of (404|500|502)/];
// Fabric ids are plain names: the probe's hostile text rides in the names.
const PROBE_ID = 'fab-probe.1';
const BODY_KEYS = ['name', 'short_name', 'location', 'description', 'peer_ip', 'backbone_ip', 'fabric_id', 'api_url', 'api_secret'];

const { browser, context, guard, page } = await signedInPage({ clipboard: true });
const dialogs = recordDialogs(page);
const api = apiClient(context);

const { sent, sentTo } = recordApiRequests(page);

const text = (sel) => page.locator(sel).innerText();
const card = (short) => page.locator('.edge-card', { has: page.locator('h3', { hasText: new RegExp(`^${short}$`) }) });
async function openPage() {
  await page.goto(BASE + '/edges');
  await until(async () => (await text('#stat-edges')) !== '-', 'the edge list');
}
async function edgeBy(short) {
  return (await api('GET', '/edges')).find((e) => e.short_name === short);
}
async function fillEdge(values) {
  for (const [id, v] of Object.entries(values)) {
    if (id === 'edge-fabric') await page.selectOption('#edge-fabric', v);
    else await page.fill('#' + id, v);
  }
}

await run(browser, [
  ['a fabric, then an edge in it: fabric badge, "Pending", no Manage; the bodies sent', async (t) => {
    await openPage();
    t.ok((await text('#fabrics-list')).includes('standalone'), 'the no-fabric note');
    await page.click('#btn-add-fabric');
    await page.fill('#fabric-name', 'Backbone EU');
    await page.fill('#fabric-description', 'loopbacks over MPLS');
    sent.length = 0;
    await page.click('#fabric-form button[type="submit"]');
    await until(async () => (await page.locator('.fabric-row').count()) === 1, 'the fabric row');
    t.eq(sentTo('POST', /^\/api\/fabrics$/).map((s) => s.body), [{ name: 'Backbone EU', description: 'loopbacks over MPLS' }], 'fabric body');
    const fabric = (await api('GET', '/fabrics'))[0];
    t.eq(await page.locator('#edge-fabric option').allInnerTexts(), ['Standalone (no fabric)', 'Backbone EU'], 'selector');

    await page.click('#btn-add-edge');
    t.eq(await page.inputValue('#edge-fabric'), '', 'a new edge starts standalone');
    await fillEdge({ 'edge-name': 'Amsterdam', 'edge-short-name': 'AMS', 'edge-location': 'NL', 'edge-backbone-ip': '10.255.1.1', 'edge-fabric': fabric.id });
    sent.length = 0;
    await page.click('#edge-form button[type="submit"]');
    await until(async () => (await card('AMS').count()) === 1, 'the AMS card');
    const posts = sentTo('POST', /^\/api\/edges$/);
    t.eq(posts.length, 1, 'one POST');
    t.eq(Object.keys(posts[0].body).sort(), [...BODY_KEYS].sort(), 'body keys');
    t.eq([posts[0].body.short_name, posts[0].body.fabric_id, posts[0].body.api_secret], ['AMS', fabric.id, ''], 'body values');
    const c = card('AMS');
    t.eq(await c.locator('.edge-fabric').innerText(), 'Backbone EU', 'fabric badge');
    t.eq(await c.locator('.edge-rr').innerText(), 'Pending', 'edge RR');
    t.eq(await c.locator('.edge-manage').count(), 0, 'no Manage');
    t.eq(await c.locator('.edge-ibgp').innerText(), 'iBGP DOWN', 'iBGP badge');
    t.ok((await c.innerText()).includes('MPLS'), 'backbone tag');
    t.eq(await text('#stat-edges'), '1', 'stat-edges');
    // A reload of the list keeps the selector's choice.
    await page.click('#btn-add-edge');
    await page.selectOption('#edge-fabric', fabric.id);
    await page.evaluate(() => loadEdgePage());
    t.eq(await page.inputValue('#edge-fabric'), fabric.id, 'choice kept over a reload');
    await page.click('#edge-modal [data-close]');
  }],

  ['an edge with an API and a secret; an edit with the box empty keeps the secret', async (t) => {
    await openPage();
    await page.click('#btn-add-edge');
    await fillEdge({ 'edge-name': 'Houston', 'edge-short-name': 'HOU', 'edge-api-url': EDGE_API, 'edge-api-secret': SECRET });
    await page.click('#edge-form button[type="submit"]');
    await until(async () => (await card('HOU').count()) === 1, 'the HOU card');
    const hou = await edgeBy('HOU');
    t.eq(await card('HOU').locator('.edge-rr').innerText(), 'Connected', 'edge RR');
    t.eq(await card('HOU').locator('.edge-manage').getAttribute('href'), `/edges/${hou.id}`, 'Manage link');
    t.ok(!('api_secret' in hou), 'the API answer holds no secret');

    await card('HOU').locator('button[data-action="edit"]').click();
    await until(async () => (await text('#edge-modal-title')) === 'Edit HOU', 'the filled form');
    t.eq(await page.inputValue('#edge-api-url'), EDGE_API, 'API address filled');
    t.eq(await page.inputValue('#edge-api-secret'), '', 'secret box empty');
    t.ok(await page.locator('#edge-secret-note').isVisible(), 'the keep-secret note');
    await page.fill('#edge-location', 'Texas');
    sent.length = 0;
    await page.click('#edge-form button[type="submit"]');
    await until(async () => (await card('HOU').innerText()).includes('Texas'), 'the edited card');
    const puts = sentTo('PUT', /^\/api\/edges\//);
    t.eq(puts.map((p) => [p.path, p.body.api_secret, p.body.location]), [[`/api/edges/${hou.id}`, '', 'Texas']], 'PUT');
    await page.goto(`${BASE}/edges/${hou.id}`);
    t.ok((await text('#info-secret')).includes('API secret set'), 'still set after the edit');
  }],

  ['deleting the fabric: dismissed sends nothing, accepted makes its edge "Standalone"', async (t) => {
    await openPage();
    dialogs.clear();
    sent.length = 0;
    dialogs.confirm = false;
    await page.locator('.fabric-row button').click();
    await until(async () => dialogs.log.length === 1, 'the confirmation');
    t.eq(sentTo('DELETE', /./), [], 'nothing sent');
    dialogs.confirm = true;
    await page.locator('.fabric-row button').click();
    await until(async () => (await page.locator('.fabric-row').count()) === 0, 'the fabric gone');
    t.ok(/Backbone EU/.test(dialogs.log[1].message) && /standalone/.test(dialogs.log[1].message), dialogs.log[1].message);
    await until(async () => (await card('AMS').locator('.edge-fabric').innerText()) === 'Standalone', 'AMS standalone');
    t.eq(await page.locator('#edge-fabric option').allInnerTexts(), ['Standalone (no fabric)'], 'selector');
  }],

  ['the Junos window asks only what was changed; teardown; copy', async (t) => {
    await openPage();
    const ams = await edgeBy('AMS');
    sent.length = 0;
    await card('AMS').locator('button[data-action="junos"]').click();
    t.eq(await text('#junos-title'), 'JunOS Config - AMS', 'title');
    await until(async () => (await text('#junos-config')).includes('set routing-options'), 'the set text');
    const asks = () => sentTo('GET', new RegExp(`^/api/edges/${ams.id}/config$`)).map((s) => s.query);
    t.eq(asks(), [{}], 'opening sends no bfd, flowspec or password');
    t.ok(await page.isChecked('#junos-bfd') && await page.isChecked('#junos-flowspec'), 'both ticked');
    const withBfd = await text('#junos-config');
    await page.uncheck('#junos-bfd');
    await until(async () => asks().length === 2 && (await text('#junos-config')) !== withBfd, 'the text without BFD');
    t.eq(asks()[1], { bfd: 'false' }, 'unticked BFD');
    await page.fill('#junos-password', 'k3y');
    await until(async () => asks().some((q) => q.password === 'k3y'), 'the keyed text');
    t.eq(asks()[asks().length - 1], { bfd: 'false', password: 'k3y' }, 'typed key');
    await page.click('#junos-teardown');
    await until(async () => asks().some((q) => q.format === 'delete'), 'the teardown ask');
    t.eq(asks()[asks().length - 1], { format: 'delete' }, 'teardown');
    await until(async () => (await text('#junos-config')).includes('delete protocols bgp group'), 'the delete text');
    const shown = await page.locator('#junos-config').textContent();
    await page.click('#junos-copy');
    await until(async () => (await text('#junos-copy')) === 'Copied!', '"Copied!"');
    t.eq(await page.evaluate(() => navigator.clipboard.readText()), shown, 'clipboard');
    await until(async () => (await text('#junos-copy')).trim() === 'Copy', 'the label back', 4000);
    await screenshot(page, 'junos-window');
    await page.click('#junos-modal [data-close]');
  }],

  ['failed texts show in their windows', async (t) => {
    await openPage();
    const fail = (r) => r.fulfill({ status: 500, contentType: 'application/json', body: '{"error":"generator <b>down</b>"}' });
    await page.route('**/api/edges/*/config*', fail);
    await page.route('**/api/edges/*/edge-config', fail);
    await card('AMS').locator('button[data-action="junos"]').click();
    await until(async () => (await text('#junos-config')).startsWith('Error'), 'the set text error');
    t.eq(await text('#junos-config'), 'Error loading config: API error 500: generator <b>down</b>', 'set text');
    await page.click('#junos-teardown');
    await until(async () => (await text('#junos-config')).startsWith('Error:'), 'the teardown error');
    t.eq(await text('#junos-config'), 'Error: API error 500: generator <b>down</b>', 'teardown');
    await page.click('#junos-modal [data-close]');
    await card('AMS').locator('button[data-action="deploy"]').click();
    await until(async () => (await text('#deploy-text')).startsWith('Error:'), 'the deploy error');
    t.eq(await text('#deploy-text'), 'Error: API error 500: generator <b>down</b>', 'deploy');
    await page.click('#deploy-modal [data-close]');
    await page.unroute('**/api/edges/*/config*');
    await page.unroute('**/api/edges/*/edge-config');
  }],

  ['the deploy window\'s three tabs', async (t) => {
    await openPage();
    await card('AMS').locator('button[data-action="deploy"]').click();
    t.eq(await text('#deploy-title'), 'Deploy Edge RR - AMS', 'title');
    await until(async () => !(await text('#deploy-text')).startsWith('Loading'), 'the texts');
    const texts = {};
    for (const tab of ['config', 'service', 'install_script']) {
      await page.click(`#deploy-tabs [data-tab="${tab}"]`);
      texts[tab] = await page.locator('#deploy-text').textContent();
    }
    t.ok(texts.config.includes('mode: edge'), 'config tab');
    t.ok(texts.service.includes('[Service]'), 'service tab');
    t.ok(texts.install_script.startsWith('#!/bin/bash'), 'install script tab');
    await screenshot(page, 'deploy-window');
    await page.click('#deploy-modal [data-close]');
  }],

  ['a BIRD session as an edge\'s iBGP peer: stat-edges-up 1, its prefixes summed', async (t) => {
    await api('POST', '/edges', { name: 'Frankfurt', short_name: 'FRA', peer_ip: BIRD });
    await until(async () => {
      const e = await edgeBy('FRA');
      return e && e.status === 'established' && e.prefixes_received === 2;
    }, 'the FRA session with its 2 prefixes', 90000);
    const fra = await edgeBy('FRA');
    const router = await api('POST', '/routers', { name: '<b>mx1</b>', host: ROUTER_HOST, edge_id: fra.id });
    await openPage();
    t.eq(await card('FRA').locator('.edge-routers a').allInnerTexts(), ['<b>mx1</b>'], 'linked router as text');
    t.ok((await card('FRA').locator('.edge-routers a').getAttribute('href')).startsWith('/routers/'), 'router link');
    t.eq(await card('AMS').locator('.edge-routers').innerText(), 'none linked', 'no router');
    t.ok(router, 'router created');
    t.eq(await text('#stat-edges-up'), '1', 'up');
    t.eq(await text('#stat-edges-down'), '2', 'down');
    t.eq(await text('#stat-edges-prefixes'), '2', 'prefixes');
    t.eq(await card('FRA').locator('.edge-ibgp').innerText(), 'iBGP UP', 'badge');
    await screenshot(page, 'edges');
  }],

  ['server texts stay text, attributes included', async (t) => {
    await api('POST', '/fabrics', { id: PROBE_ID, name: PROBE, description: PROBE });
    await api('POST', '/edges', { name: PROBE, short_name: 'PRB', location: PROBE, description: PROBE, backbone_ip: '10.255.9.9', fabric_id: PROBE_ID });
    await openPage();
    t.eq(await page.evaluate(() => window.__x), undefined, 'probe ran');
    t.ok((await card('PRB').innerText()).includes(PROBE), 'the name as text');
    t.eq(await card('PRB').locator('.edge-fabric').innerText(), PROBE, 'fabric badge as text');
    t.eq(await page.locator('.fabric-row').getAttribute('data-fabric'), PROBE_ID, 'fabric attribute');
    await card('PRB').locator('button[data-action="edit"]').click();
    await until(async () => (await text('#edge-modal-title')) === 'Edit PRB', 'the filled form');
    t.eq(await page.inputValue('#edge-name'), PROBE, 'name box');
    t.eq(await page.inputValue('#edge-fabric'), PROBE_ID, 'fabric option value');
    await page.click('#edge-modal [data-close]');
    await screenshot(page, 'edges-probe');
  }],

  ['delete an edge after its confirmation', async (t) => {
    await openPage();
    const prb = await edgeBy('PRB');
    dialogs.clear();
    sent.length = 0;
    dialogs.confirm = false;
    await card('PRB').locator('button[data-action="delete"]').click();
    await until(async () => dialogs.log.length === 1, 'the confirmation');
    t.eq(sentTo('DELETE', /./), [], 'nothing sent');
    dialogs.confirm = true;
    await card('PRB').locator('button[data-action="delete"]').click();
    await until(async () => (await card('PRB').count()) === 0, 'the card gone');
    t.ok(/PRB/.test(dialogs.log[1].message) && /torn down/.test(dialogs.log[1].message), dialogs.log[1].message);
    t.eq(sentTo('DELETE', /./).map((s) => s.path), [`/api/edges/${prb.id}`], 'the DELETE');
    t.eq(await text('#stat-edges'), '3', 'stat-edges');
    checkGuard(t, guard, ALLOWED);
  }],
]);
