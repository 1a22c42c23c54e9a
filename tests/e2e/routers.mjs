// The router pages: access, the list's add/edit/delete with the bodies sent
// (no SNMP default, the write-only community kept by an edit), keygen and the
// one-time password install against the fake router, then the detail page's
// header, grid and tabs against it, with router texts kept as text.
import { BASE, launch, openContext, checkGuard, signIn, screenshot, until, run, recordDialogs, apiClient, recordApiRequests } from './lib/harness.mjs';

const ROUTER_HOST = process.env.CVBGP_E2E_ROUTER_HOST;
const ROUTER_PORT = process.env.CVBGP_E2E_ROUTER_PORT;
const ROOT_PASSWORD = process.env.CVBGP_E2E_ROOT_PASSWORD;
const PROBE = '<img src=x onerror="window.__x=1">';
// The unknown router's page provokes a 404.
const ALLOWED = [/^Failed to load resource: the server responded with a status of (404)/];
const BODY_KEYS = ['name', 'location', 'host', 'port', 'platform', 'role', 'edge_id'];

const browser = await launch();
const { context, guard } = await openContext(browser, { allowStandin: true });
const page = await context.newPage();
const dialogs = recordDialogs(page);
const api = apiClient(context);

const { sent, sentTo } = recordApiRequests(page);
const text = (sel) => page.locator(sel).innerText();
const card = (name) => page.locator('.router-card', { has: page.locator('.router-name', { hasText: name }) });
let routerId = '';

async function openList() {
  await page.goto(BASE + '/routers');
  await until(async () => (await text('#stat-routers')) !== '-', 'the router list');
}
async function fillRouter(values) {
  for (const [id, v] of Object.entries(values)) {
    if (id === 'router-platform' || id === 'router-role' || id === 'router-edge') await page.selectOption('#' + id, v);
    else await page.fill('#' + id, v);
  }
}
async function openTab(name, ready) {
  await page.click(`#router-tabs .tab-btn[data-tab="${name}"]`);
  await until(ready, `the ${name} tab`, 30000);
}

await run(browser, [
  ['signed out: each page redirects to /login', async (t) => {
    for (const path of ['/routers', '/routers/rtr-1', '/setup']) {
      await page.goto(BASE + path);
      t.eq(new URL(page.url()).pathname, '/login', path);
    }
  }],

  ['signed in: titles; an unknown router shows the API error', async (t) => {
    await signIn(page);
    for (const [path, title] of [['/routers', 'Router Management'], ['/routers/rtr-none', 'Router Detail'], ['/setup', 'POP Setup']]) {
      const res = await page.goto(BASE + path);
      t.eq([res.status(), await page.title()], [200, `${title} - CV BGP Tool`], path);
    }
    await page.goto(BASE + '/routers/rtr-none');
    await until(async () => page.locator('#router-error').isVisible(), 'the error');
    t.eq(await text('#router-error'), 'router not found', 'error text');
    await screenshot(page, 'router-not-found');
    await page.goto(BASE + '/setup');
    t.eq(await page.locator('#wave-registry').count(), 0, 'no wave registry link without the setting');
    await screenshot(page, 'setup');
  }],

  ['add: every field sent, no community default, counters and card', async (t) => {
    const edge = await api('POST', '/edges', { name: 'Frankfurt', short_name: 'FRA', location: 'DE' });
    await openList();
    t.eq(await text('#stat-routers'), '0', 'no routers yet');
    await page.click('#btn-add-router');
    await until(async () => page.locator('#router-modal').isVisible(), 'the router form');
    t.eq(await page.inputValue('#router-snmp'), '', 'no pre-filled community');
    t.eq(await page.inputValue('#router-port'), '22', 'port default');
    const options = await page.locator('#router-edge option').allInnerTexts();
    t.eq(options, ['None', 'Frankfurt (FRA)'], 'edge picker');
    await fillRouter({ 'router-name': 'mx-fra1', 'router-location': 'Frankfurt DC', 'router-host': ROUTER_HOST,
      'router-port': ROUTER_PORT, 'router-role': 'edge', 'router-snmp': 'comm-5a1', 'router-edge': (edge.edge || edge).id });
    sent.length = 0;
    await page.click('#router-form button[type="submit"]');
    await until(async () => (await card('mx-fra1').count()) === 1, 'the card');
    const posts = sentTo('POST', /^\/api\/routers$/);
    t.eq(posts.length, 1, 'one POST');
    t.eq(Object.keys(posts[0].body).sort(), [...BODY_KEYS, 'snmp_community'].sort(), 'body keys');
    t.eq([posts[0].body.port, posts[0].body.role, posts[0].body.platform, posts[0].body.snmp_community],
      [Number(ROUTER_PORT), 'edge', 'juniper', 'comm-5a1'], 'body values');
    routerId = (await api('GET', '/routers'))[0].id;
    t.eq([await text('#stat-routers'), await text('#stat-onboarded'), await text('#stat-pending')], ['1', '0', '1'], 'counters');
    const c = card('mx-fra1');
    t.eq(await c.locator('.router-model').innerText(), 'not discovered', 'model note');
    t.eq(await c.locator('.router-edge').innerText(), 'Frankfurt', 'edge link');
    t.eq(await c.locator('button[data-action]').evaluateAll((bs) => bs.map((b) => b.dataset.action)),
      ['install', 'keygen', 'edit', 'delete'], 'buttons of a router without key');

    // A second router: port "abc" becomes 22, and no community is sent.
    await page.click('#btn-add-router');
    await until(async () => page.locator('#router-modal').isVisible(), 'the router form');
    await fillRouter({ 'router-name': PROBE, 'router-location': PROBE, 'router-host': '192.0.2.77', 'router-port': 'abc' });
    sent.length = 0;
    await page.click('#router-form button[type="submit"]');
    await until(async () => (await text('#stat-routers')) === '2', 'two routers');
    const second = sentTo('POST', /^\/api\/routers$/)[0].body;
    t.eq([second.port, 'snmp_community' in second, second.edge_id], [22, false, ''], 'second body');
    t.eq(await card(PROBE).locator('.router-location').innerText(), PROBE, 'probe location as text');
    t.eq(await page.evaluate(() => window.__x), undefined, 'probe ran');
    await screenshot(page, 'routers');
  }],

  ['keygen shows the onboarding text exactly; an empty password sends nothing; install with root', async (t) => {
    await openList();
    const answer = page.waitForResponse((r) => r.url().endsWith(`/api/routers/${routerId}/keygen`));
    await card('mx-fra1').locator('button[data-action="keygen"]').click();
    const keygen = await (await answer).json();
    await until(async () => page.locator('#keygen-modal').isVisible(), 'the keygen dialog');
    t.ok(keygen.junos_config.includes('ssh-rsa'), 'the answer holds a key');
    t.eq(await page.locator('#keygen-config').textContent(), keygen.junos_config, 'dialog text');
    t.ok(!(await page.locator('#keygen-warning').isVisible()), 'no re-key warning before onboarding');
    await screenshot(page, 'keygen');
    await page.click('#keygen-install');
    await until(async () => page.locator('#install-modal').isVisible(), 'the install dialog');
    t.eq(await page.inputValue('#install-login'), 'root', 'login default');
    sent.length = 0;
    await page.click('#install-submit');
    t.ok((await text('#install-result')).includes('password'), 'empty password refused');
    t.eq(sentTo('POST', /install-key$/).length, 0, 'no request for an empty password');
    await page.fill('#install-password', ROOT_PASSWORD);
    await page.click('#install-submit');
    await until(async () => (await text('#install-result')).startsWith('Key installed'), 'the install outcome', 60000);
    t.eq(await text('#install-result'), 'Key installed and verified: mx-fra1 (mx204)', 'outcome');
    t.eq(sentTo('POST', /install-key$/).map((s) => s.body), [{ login: 'root', password: ROOT_PASSWORD }], 'install body');
    await screenshot(page, 'install-key');
    await page.click('#install-modal [data-close]');
    await until(async () => (await text('#stat-onboarded')) === '1', 'onboarded counter');
    t.eq(await card('mx-fra1').locator('.router-hostname').innerText(), 'mx-fra1', 'host name on the card');
    t.eq(await card('mx-fra1').locator('.router-model').innerText(), 'mx204', 'model on the card');
  }],

  ['edit without typing keeps the community; delete dismissed, then accepted', async (t) => {
    await openList();
    await card('mx-fra1').locator('button[data-action="edit"]').click();
    await until(async () => (await page.locator('#router-modal').isVisible()) && (await text('#router-modal-title')) === 'Edit mx-fra1', 'the filled form');
    t.eq(await page.inputValue('#router-snmp'), '', 'community box empty');
    t.ok(await page.locator('#router-snmp-note').isVisible(), 'the keep note');
    await page.fill('#router-location', 'Frankfurt DC2');
    sent.length = 0;
    await page.click('#router-form button[type="submit"]');
    await until(async () => (await card('mx-fra1').innerText()).includes('Frankfurt DC2'), 'the edited card');
    const put = sentTo('PUT', /^\/api\/routers\//);
    t.eq(put.length, 1, 'one PUT');
    t.ok(!('snmp_community' in put[0].body), 'no community sent');
    t.eq((await api('GET', `/routers/${routerId}`)).snmp_community_set, true, 'community kept');

    dialogs.confirm = false;
    dialogs.clear();
    sent.length = 0;
    await card(PROBE).locator('button[data-action="delete"]').click();
    await until(async () => dialogs.log.length === 1, 'the confirmation');
    t.eq(sentTo('DELETE', /^\/api\/routers\//).length, 0, 'dismissed sends nothing');
    dialogs.confirm = true;
    await card(PROBE).locator('button[data-action="delete"]').click();
    await until(async () => (await text('#stat-routers')) === '1', 'one router left');
    t.eq(sentTo('DELETE', /^\/api\/routers\//).length, 1, 'accepted sends DELETE');
  }],

  ['detail: header, grid, Health', async (t) => {
    await page.goto(`${BASE}/routers/${routerId}`);
    await until(async () => (await text('#router-heading')) === 'mx-fra1', 'the heading');
    t.eq([await text('#info-hostname'), await text('#info-status'), await text('#info-edge')],
      ['mx-fra1', 'Onboarded', 'Frankfurt'], 'grid');
    await until(async () => page.locator('#health-hostname').count(), 'the health tab opens first', 30000);
    t.eq([await text('#health-hostname'), await text('#health-model'), await text('#health-reachable')],
      ['mx-fra1', 'mx204', 'yes'], 'health');
    await screenshot(page, 'detail-health');
    dialogs.clear();
    sent.length = 0;
    await page.click('#btn-reonboard');
    await until(async () => dialogs.log.length === 1, 'the onboarding report', 60000);
    t.eq(dialogs.texts(), ['alert: Onboarded: mx-fra1 (mx204, Junos 23.4R1.9)'], 'report');
    t.eq(sentTo('POST', /\/onboard$/).map((s) => s.path), [`/api/routers/${routerId}/onboard`], 'onboard POST');
  }],

  ['Interfaces: probe description as text, quote and backslash refused, an address added and confirmed', async (t) => {
    await openTab('interfaces', async () => (await page.locator('#interfaces-table tr[data-iface]').count()) > 0);
    const row = page.locator('#interfaces-table tr[data-iface="xe-0/1/0"]');
    t.ok((await row.innerText()).includes(PROBE), 'probe description as text');
    t.eq(await page.evaluate(() => window.__x), undefined, 'probe ran');
    await screenshot(page, 'detail-interfaces');
    await row.locator('button[data-manage]').click();
    sent.length = 0;
    for (const bad of ['refused-desc "x', 'refused-desc \\x']) {
      await page.fill('#iface-desc', bad);
      await page.click('#iface-desc-set');
      t.ok((await text('#iface-result')).includes('cannot hold'), `refused: ${bad}`);
    }
    t.eq(sentTo('POST', /commit-confirmed$/).length, 0, 'nothing sent for refused descriptions');
    await page.fill('#iface-ip', '198.51.100.9/31');
    await page.click('#iface-ip-add');
    await until(async () => !(await text('#iface-result')).startsWith('Working'), 'the address change', 60000);
    t.eq(sentTo('POST', /interface-ip$/).map((s) => s.body), [{ interface: 'xe-0/1/0', ip: '198.51.100.9/31', minutes: 5 }], 'address body');
    await page.click('#iface-confirm');
    await until(async () => (await text('#iface-result')).startsWith('confirmed'), 'the confirmation', 60000);
    await openTab('config', async () => !(await text('#config-text')).startsWith('Loading'));
    await page.selectOption('#config-section', 'interfaces');
    await until(async () => (await text('#config-text')).includes('198.51.100.9/31'), 'the address in the interfaces section', 30000);
    const q = sentTo('GET', /\/config$/).pop().query;
    t.eq(q, { section: 'interfaces', format: 'set' }, 'config query');
    await page.selectOption('#config-section', '');
    await until(async () => (await text('#config-text')).includes('snmp description'), 'the full configuration', 30000);
    t.ok((await text('#config-text')).includes('<img src=x onerror=window.__x=1>'), 'config probe as text');
    await page.selectOption('#config-format', 'hierarchy');
    await until(async () => sentTo('GET', /\/config$/).some((s) => s.query.format === 'hierarchy'), 'the hierarchy request', 30000);
    await screenshot(page, 'detail-config');
  }],

  ['Backbone: loopback, NET, adjacency and iBGP rows', async (t) => {
    await openTab('backbone', async () => (await text('#bb-loopback')) !== '-' || (await text('#bb-error')).includes('Failed') ||
      (await page.locator('#bb-error .alert').count()) > 0);
    t.eq(await text('#bb-error'), '', 'no error');
    t.eq(await text('#bb-loopback'), '10.255.0.1', 'loopback');
    t.ok((await text('#bb-net')).startsWith('49.0001.0102.5500.0001.00'), 'NET: ' + await text('#bb-net'));
    t.ok((await text('#bb-adjacencies tbody')).includes('core2'), 'adjacency');
    t.eq(await page.locator('#bb-ibgp tr[data-neighbor="10.255.0.2"] td').first().innerText(), 'CV-BACKBONE', 'iBGP row');
    await screenshot(page, 'detail-backbone');
  }],

  ['Backbone: configure preview; an iBGP neighbour previewed with its group, added and removed', async (t) => {
    const bbDone = async () => !/^(Building|Applying)/.test(await text('#bb-result'));
    sent.length = 0;
    await page.fill('#bb-cfg-add', 'et-0/0/0');
    await page.fill('#bb-cfg-metric', '20');
    await page.click('#bb-configure-form button[data-run="preview"]');
    await until(bbDone, 'the configure preview', 30000);
    t.ok((await text('#bb-result')).startsWith('previewed') && (await text('#bb-result')).includes('et-0/0/0'),
      'configure preview: ' + await text('#bb-result'));
    t.eq(sentTo('POST', /backbone\/configure$/).map((s) => s.body), [{ loopback_ip: '', isis_area: '',
      add_interfaces: [{ interface: 'et-0/0/0', metric: 20, mpls_mode: 'ldp' }], remove_interfaces: [], minutes: 5, dry_run: true }],
    'configure body');

    // With the group, the preview carries its autonomous-system line and the router's own loopback.
    await page.fill('#bb-ibgp-neighbor', '10.255.0.3');
    await page.fill('#bb-ibgp-description', 'pop3');
    await page.check('#bb-ibgp-ensure');
    sent.length = 0;
    await page.click('#bb-ibgp-form button[data-run="preview"]');
    await until(bbDone, 'the iBGP preview', 30000);
    const preview = (await text('#bb-result')).split('\n');
    t.ok(preview.includes('set routing-options autonomous-system 65550'), 'AS line: ' + preview.join(' | '));
    t.ok(preview.includes('set protocols bgp group CV-BACKBONE local-address 10.255.0.1'), 'local address from lo0');
    t.ok(preview.includes('set protocols bgp group CV-BACKBONE neighbor 10.255.0.3 description "pop3"'), 'neighbour line');
    t.eq(sentTo('POST', /backbone\/ibgp$/).map((s) => s.body), [{ action: 'add', group: 'CV-BACKBONE', neighbor: '10.255.0.3',
      description: 'pop3', ensure_group: true, local_address: '', local_pref: 0, minutes: 5, dry_run: true }], 'iBGP preview body');

    await page.uncheck('#bb-ibgp-ensure');
    await page.click('#bb-ibgp-form button[data-run="apply"]');
    await until(async () => (await page.locator('#bb-ibgp tr[data-neighbor="10.255.0.3"]').count()) === 1, 'the new iBGP row', 90000);
    t.ok((await text('#bb-result')).startsWith('applied'), 'applied: ' + await text('#bb-result'));
    await page.click('#bb-ibgp button[data-ibgp-remove="10.255.0.3"]');
    t.eq([await page.inputValue('#bb-ibgp-action'), await page.inputValue('#bb-ibgp-neighbor')], ['remove', '10.255.0.3'], 'row fills the form');
    sent.length = 0;
    await page.click('#bb-ibgp-form button[data-run="apply"]');
    await until(async () => sentTo('POST', /backbone\/ibgp$/).length === 1 &&
      (await page.locator('#bb-ibgp tr[data-neighbor="10.255.0.3"]').count()) === 0, 'the iBGP row gone', 90000);
    t.eq(sentTo('POST', /backbone\/ibgp$/)[0].body, { action: 'remove', group: 'CV-BACKBONE', neighbor: '10.255.0.3', minutes: 5, dry_run: false },
      'remove body');
    await screenshot(page, 'detail-backbone-change');
  }],

  ['IP Prefixes: CORV entries, the bridge domain, the inner WAN port saved alone', async (t) => {
    await openTab('ip-prefixes', async () => !(await text('#ipp-announced tbody')).includes('Loading'));
    t.ok((await text('#ipp-announced tbody')).includes('203.0.113.0/24'), 'CORV entry: ' + await text('#ipp-announced tbody'));
    t.eq(await page.locator('#ipp-domains tr[data-domain="CUST-VLAN"] td').allInnerTexts(),
      ['CUST-VLAN', '120', 'irb.120', '', ''], 'bridge domain row');
    t.ok((await text('#ipp-trunks tbody')).includes('et-0/0/1'), 'trunk port');
    await page.fill('#ipp-inner-wan', 'et-0/0/1');
    sent.length = 0;
    await page.click('#ipp-inner-save');
    await until(async () => (await text('#ipp-inner-result')) !== '', 'the save');
    t.eq(await text('#ipp-inner-result'), 'Saved', 'saved');
    t.eq(sentTo('PUT', /^\/api\/routers\/[^/]+$/).map((s) => s.body), [{ inner_wan_port: 'et-0/0/1' }], 'PUT body');
    t.eq((await api('GET', `/routers/${routerId}`)).inner_wan_port, 'et-0/0/1', 'stored');
    await screenshot(page, 'detail-ip-prefixes');
  }],

  ['IP Prefixes: announce (previewed, then applied), withdraw after the confirmation, a bridge domain created', async (t) => {
    const ippDone = async () => !/^(Building|Applying)/.test(await text('#ipp-result'));
    const row = (prefix) => page.locator(`#ipp-announced tr[data-announced="${prefix}"]`);
    await page.fill('#ipp-prefix', '192.0.2.128/25');
    await page.selectOption('#ipp-method', 'discard');
    sent.length = 0;
    await page.click('#ipp-announce-form button[data-run="preview"]');
    await until(ippDone, 'the announce preview', 30000);
    t.eq((await text('#ipp-result')).split('\n'), ['previewed', '', 'set policy-options prefix-list CORV 192.0.2.128/25',
      'set routing-options static route 192.0.2.128/25 discard'], 'announce preview');
    await page.click('#ipp-announce-form button[data-run="apply"]');
    await until(async () => (await row('192.0.2.128/25').count()) === 1, 'the announced row', 90000);
    t.ok((await text('#ipp-result')).includes('192.0.2.128/25 added to CORV and originated (discard route)'), 'note: ' + await text('#ipp-result'));
    t.eq((await row('192.0.2.128/25').locator('td').allInnerTexts()).slice(0, 3), ['CORV', '192.0.2.128/25', 'discard'], 'row');
    t.eq(sentTo('POST', /ip-prefixes\/announce$/).map((s) => s.body),
      [{ prefix: '192.0.2.128/25', method: 'discard', minutes: 5, dry_run: true }, { prefix: '192.0.2.128/25', method: 'discard', minutes: 5, dry_run: false }],
      'announce bodies');

    dialogs.confirm = false;
    dialogs.clear();
    sent.length = 0;
    await row('192.0.2.128/25').locator('button[data-withdraw]').click();
    await until(async () => dialogs.log.length === 1, 'the withdraw confirmation');
    t.eq(sentTo('POST', /ip-prefixes\/withdraw$/).length, 0, 'dismissed: nothing sent');
    dialogs.confirm = true;
    await row('192.0.2.128/25').locator('button[data-withdraw]').click();
    await until(async () => (await row('192.0.2.128/25').count()) === 0, 'the withdrawn row', 90000);
    t.eq(sentTo('POST', /ip-prefixes\/withdraw$/).map((s) => s.body), [{ prefix: '192.0.2.128/25', minutes: 5, dry_run: false }], 'withdraw body');
    t.eq(await row('203.0.113.0/24').count(), 1, 'the other CORV entry stays');

    await page.fill('#ipp-dom-name', 'CUST-B');
    await page.fill('#ipp-dom-vlan', '130');
    await page.fill('#ipp-dom-ports', 'et-0/0/1');
    await page.fill('#ipp-dom-gw', '192.0.2.137/29');
    await page.fill('#ipp-dom-description', 'customer b');
    sent.length = 0;
    await page.click('#ipp-domain-form button[data-run="apply"]');
    await until(async () => (await page.locator('#ipp-domains tr[data-domain="CUST-B"]').count()) === 1, 'the new bridge domain', 90000);
    t.eq((await page.locator('#ipp-domains tr[data-domain="CUST-B"] td').allInnerTexts()).slice(0, 3), ['CUST-B', '130', 'irb.130'], 'domain row');
    t.eq(sentTo('POST', /bridge-domains$/).map((s) => s.body), [{ name: 'CUST-B', vlan_id: 130, trunk_ports: ['et-0/0/1'],
      gateway: '192.0.2.137/29', gateway6: '', description: 'customer b', minutes: 5, dry_run: false }], 'bridge-domain body');
    await screenshot(page, 'detail-ip-prefixes-change');
  }],

  ['Prefix Lists: entries, add and remove with the checkbox, own lists refused for sharing', async (t) => {
    await openTab('prefix-lists', async () => (await page.locator('#plist-names button[data-list]').count()) > 0);
    const lists = await page.locator('#plist-names button').allInnerTexts();
    t.ok(['CORV', 'as-1', 'CUST-A'].every((n) => lists.includes(n)), 'list buttons: ' + lists);
    await page.click('#plist-names button[data-list="CUST-A"]');
    await until(async () => (await page.locator('#plist-entries tr[data-prefix="198.51.100.0/24"]').count()) === 1, 'the entries');
    t.ok(await page.isChecked('#plist-originate'), 'originate starts ticked');
    await page.fill('#plist-prefix', '198.51.100.128/25');
    sent.length = 0;
    await page.click('#plist-add');
    await until(async () => (await page.locator('#plist-entries tr[data-prefix="198.51.100.128/25"]').count()) === 1, 'the new entry', 60000);
    t.eq(sentTo('POST', /prefix-entry$/).map((s) => s.body),
      [{ list: 'CUST-A', prefix: '198.51.100.128/25', minutes: 5, originate: true }], 'add body');
    await page.click('#plist-entries button[data-remove="198.51.100.128/25"]');
    await until(async () => (await page.locator('#plist-entries tr[data-prefix="198.51.100.128/25"]').count()) === 0, 'the entry gone', 60000);
    t.eq(sentTo('DELETE', /prefix-entry$/).map((s) => s.query),
      [{ list: 'CUST-A', prefix: '198.51.100.128/25', originate: 'true', minutes: '5' }], 'remove query');
    await screenshot(page, 'detail-prefix-lists');
    for (const list of ['CORV', 'as-1']) {
      await page.click(`#plist-names button[data-list="${list}"]`);
      await until(async () => (await text('#plist-title')) === list, `the ${list} list`);
      dialogs.clear();
      sent.length = 0;
      await page.click('#plist-share');
      await until(async () => dialogs.log.length === 1, 'the refusal');
      t.eq(dialogs.log[0].type, 'alert', `${list} refused`);
      t.eq(sentTo('POST', /shared-lists-import$/).length, 0, `${list}: nothing sent`);
    }
  }],

  ['Routes, History, CLI', async (t) => {
    await openTab('routes', async () => (await page.locator('#routes-table tbody tr td').first().innerText()) === 'inet.0');
    await page.fill('#lookup-prefix', '192.0.2.0/24');
    await page.click('#lookup-go');
    await until(async () => (await text('#lookup-output')).includes('BGP/170'), 'the lookup output', 30000);
    await screenshot(page, 'detail-routes');

    await openTab('history', async () => !(await text('#history-table tbody')).includes('Loading'));
    const before = await page.locator('#history-table tbody tr:not(:has(.empty-row))').count();
    await page.click('#history-backup');
    await until(async () => (await page.locator('#history-table tbody tr:not(:has(.empty-row))').count()) === before + 1, 'the backup row', 30000);
    t.ok((await text('#history-table tbody')).includes('KiB'), 'size column');
    await page.selectOption('#rollback-id', '1');
    await page.click('#rollback-compare');
    await until(async () => !(await text('#rollback-output')).startsWith('Comparing'), 'the compare', 30000);
    t.ok(!(await text('#rollback-output')).startsWith('Failed'), 'compare answered: ' + await text('#rollback-output'));
    t.eq(sentTo('GET', /rollback-compare$/).pop().query, { id: '1' }, 'compare query');
    await screenshot(page, 'detail-history');

    await openTab('cli', async () => true);
    sent.length = 0;
    await page.click('#cli-quick button[data-command="show chassis environment"]');
    await until(async () => (await text('#cli-output')).includes('Temp'), 'the command output', 30000);
    t.ok((await text('#cli-output')).includes(PROBE), 'output probe as text');
    t.eq(sentTo('POST', /\/command$/).map((s) => s.body), [{ command: 'show chassis environment' }], 'command body');
    t.eq(await page.evaluate(() => window.__x), undefined, 'probe ran');
    await screenshot(page, 'detail-cli');
  }],

  ['BGP: live sessions, adopt, an upstream added, preview counts, apply only after the confirmation', async (t) => {
    await openTab('bgp', async () => (await text('#bgp-intent')) !== 'Loading...' &&
      (await page.locator('#bgp-sessions tr[data-peer]').count()) > 0);
    t.ok((await text('#bgp-intent')).includes('No BGP intent yet'), 'no intent: ' + await text('#bgp-intent'));
    t.eq((await page.locator('#bgp-sessions tr[data-peer="198.51.100.7"] td').allInnerTexts()).slice(0, 2), ['198.51.100.7', '64501'], 'live row');
    sent.length = 0;
    await page.click('#bgp-adopt');
    await until(async () => !(await text('#bgp-result')).startsWith('Working'), 'the adoption', 60000);
    t.ok((await text('#bgp-result')).startsWith('Adopted 1'), 'adopted: ' + await text('#bgp-result'));
    t.eq(sentTo('POST', /bgp-intent\/adopt$/).length, 1, 'one adopt POST');
    await until(async () => page.locator('#bgp-intent-table').count(), 'the intent table');
    // Add an upstream through the dialog, with a key.
    await page.click('#bgp-add');
    await until(async () => page.locator('#peer-modal').isVisible(), 'the neighbour dialog');
    await page.fill('#peer-name', 'TRANSIT-B');
    await page.fill('#peer-policy', 'TRANSIT-B');
    await page.fill('#peer-asn', '64510');
    await page.fill('#peer-v4', '198.51.100.9');
    await page.fill('#peer-md5-v4', 'md5-sekrit');
    await page.click('#peer-form button[type="submit"]');
    await until(async () => (await text('#bgp-intent')).includes('TRANSIT-B'), 'the new upstream', 30000);
    t.eq(sentTo('POST', /bgp-intent\/upstreams$/).map((s) => s.body),
      [{ name: 'TRANSIT-B', description: '', policy_name: 'TRANSIT-B', peer_asn: 64510, neighbor_v4: '198.51.100.9', neighbor_v6: '',
        md5_v4: 'md5-sekrit', md5_v6: '', enabled_v4: true, enabled_v6: false }], 'upstream body');
    const upstream = (await api('GET', `/routers/${routerId}/bgp-intent`)).upstreams.find((u) => u.name === 'TRANSIT-B');

    // Edit: the stored key shows as the mask and goes back unchanged, which keeps it.
    await page.click(`#bgp-intent button[data-intent-edit="upstream:${upstream.id}"]`);
    await until(async () => page.locator('#peer-modal').isVisible(), 'the edit dialog');
    t.eq([await page.inputValue('#peer-name'), await page.inputValue('#peer-asn'), await page.inputValue('#peer-md5-v4')],
      ['TRANSIT-B', '64510', '********'], 'edit dialog values');
    await page.fill('#peer-description', 'second transit');
    sent.length = 0;
    await page.click('#peer-form button[type="submit"]');
    await until(async () => sentTo('PUT', /bgp-intent\/upstreams\//).length === 1 && !(await page.locator('#peer-modal').isVisible()), 'the saved edit', 30000);
    const put = sentTo('PUT', /bgp-intent\/upstreams\//)[0];
    t.eq([put.path, put.body.description, put.body.md5_v4], [`/api/routers/${routerId}/bgp-intent/upstreams/${upstream.id}`, 'second transit', '********'], 'PUT');
    const edited = (await api('GET', `/routers/${routerId}/bgp-intent`)).upstreams.find((u) => u.id === upstream.id);
    t.eq([edited.description, edited.md5_v4], ['second transit', '********'], 'stored: description changed, key kept');

    // A customer added, then deleted after the confirmation.
    await page.click('#bgp-add');
    await until(async () => page.locator('#peer-modal').isVisible(), 'the neighbour dialog');
    await page.selectOption('#peer-kind', 'customer');
    t.eq(await page.locator('#peer-policy').isVisible(), false, 'upstream fields hidden for a customer');
    await page.fill('#peer-name', 'CUST-X');
    await page.fill('#peer-asn', '64999');
    await page.fill('#peer-neighbors-v4', '192.0.2.50, 192.0.2.52');
    sent.length = 0;
    await page.click('#peer-form button[type="submit"]');
    await until(async () => (await text('#bgp-intent')).includes('CUST-X'), 'the customer', 30000);
    const cust = sentTo('POST', /bgp-intent\/peers$/)[0].body;
    t.eq([cust.kind, cust.asn, cust.neighbors_v4, cust.md5], ['customer', 64999, ['192.0.2.50', '192.0.2.52'], ''], 'customer body');
    const custId = (await api('GET', `/routers/${routerId}/bgp-intent`)).peers.find((p) => p.name === 'CUST-X').id;
    dialogs.confirm = false;
    dialogs.clear();
    await page.click(`#bgp-intent button[data-intent-delete="customer:${custId}"]`);
    await until(async () => dialogs.log.length === 1, 'the delete confirmation');
    t.eq(dialogs.texts(), ['confirm: Delete the customer CUST-X from the intent?'], 'confirmation text');
    t.eq(sentTo('DELETE', /bgp-intent\/peers\//).length, 0, 'dismissed: nothing sent');
    dialogs.confirm = true;
    await page.click(`#bgp-intent button[data-intent-delete="customer:${custId}"]`);
    await until(async () => !(await text('#bgp-intent')).includes('CUST-X'), 'the customer gone', 30000);
    t.eq(sentTo('DELETE', /bgp-intent\/peers\//).map((s) => s.path), [`/api/routers/${routerId}/bgp-intent/peers/${custId}`], 'DELETE');
    t.ok((await text('#bgp-result')).includes('router objects are removed on the next sync apply'), 'delete note');

    await page.click('#bgp-preview');
    await until(async () => !(await text('#bgp-result')).startsWith('Working'), 'the preview', 60000);
    const previewText = await text('#bgp-result');
    const removal = /Remove: (\d+) neighbours, (\d+) prefix lists, (\d+) policies/.exec(previewText);
    t.ok(removal && /Add: [1-9]\d* neighbours/.test(previewText), 'preview counts: ' + previewText);
    dialogs.confirm = false;
    dialogs.clear();
    sent.length = 0;
    await page.click('#bgp-apply');
    await until(async () => dialogs.log.length === 1, 'the confirmation', 60000);
    t.eq(dialogs.log[0].message, `Apply the BGP sync? It removes ${removal[1]} neighbours, ${removal[2]} prefix lists and ${removal[3]} policies.`,
      'confirmation counts');
    t.eq(sentTo('POST', /bgp-sync\/apply$/).length, 0, 'dismissed: no apply');
    dialogs.confirm = true;
    const applied = page.waitForResponse((r) => r.url().endsWith('/bgp-sync/apply'), { timeout: 120000 });
    await page.click('#bgp-apply');
    const answer = await (await applied).json();
    await until(async () => !(await text('#bgp-result')).startsWith('Working') &&
      !(await text('#bgp-result')).startsWith('Add:'), 'the apply', 120000);
    t.ok((await text('#bgp-result')).startsWith('applied'), 'applied: ' + await text('#bgp-result'));
    t.ok(answer.note && (await text('#bgp-result')).includes(answer.note), 'the note: ' + answer.note);
    t.eq(sentTo('POST', /bgp-sync\/apply$/).map((s) => s.body), [{ minutes: 5 }], 'apply body');
    t.eq(await page.evaluate(() => window.__x), undefined, 'probe ran');
    await screenshot(page, 'detail-bgp');
  }],

  ['BGP: the baseline preview dialog and the policy-templates dialog', async (t) => {
    sent.length = 0;
    await page.click('#bgp-baseline');
    await page.fill('#baseline-corv', '203.0.113.0/24, 198.51.100.0/24');
    await page.click('#baseline-preview');
    await until(async () => !(await text('#baseline-output')).startsWith('Reading'), 'the baseline preview', 60000);
    t.ok(!(await text('#baseline-output')).startsWith('Failed'), 'preview: ' + await text('#baseline-output'));
    t.eq(sentTo('GET', /baseline-preview$/).map((s) => s.query), [{ corv: '203.0.113.0/24, 198.51.100.0/24', corv6: '' }], 'baseline query');
    const lines = (await text('#baseline-output')).split('\n\n')[0].split('\n').length;
    t.ok(await page.isEnabled('#baseline-apply'), 'apply offered after the preview');
    dialogs.confirm = false;
    dialogs.clear();
    await page.click('#baseline-apply');
    await until(async () => dialogs.log.length === 1, 'the baseline confirmation');
    t.eq(dialogs.texts(), [`confirm: Apply the edge baseline (${lines} lines) as a commit confirmed of 5 minutes?`], 'baseline confirmation');
    t.eq(sentTo('POST', /baseline-apply$/).length, 0, 'dismissed: nothing sent');
    dialogs.confirm = true;
    await page.click('#baseline-apply');
    await until(async () => !/^(Reading|Applying)/.test(await text('#baseline-output')) && sentTo('POST', /baseline-apply$/).length === 1,
      'the baseline apply', 90000);
    t.eq(sentTo('POST', /baseline-apply$/).map((s) => s.body), [{ minutes: 5, corv: ['203.0.113.0/24', '198.51.100.0/24'], corv6: [] }], 'apply body');
    t.ok((await text('#baseline-output')).startsWith(`applied\ncommit confirmed — POST /api/routers/${routerId}/confirm-commit`),
      'applied with its note: ' + await text('#baseline-output'));
    await screenshot(page, 'detail-baseline');
    await page.click('#baseline-modal [data-close]');

    await page.click('#bgp-templates');
    await until(async () => (await page.locator('#templates-table tr[data-template]').count()) > 0, 'the templates');
    await page.fill('#template-name', 'probe-tpl');
    await page.selectOption('#template-role', 'peer');
    await page.fill('#template-description', PROBE);
    await page.click('#template-form button[type="submit"]');
    await until(async () => (await page.locator('#templates-table tr[data-template="probe-tpl"]').count()) === 1, 'the saved template');
    t.eq(sentTo('PUT', /bgp-templates\/probe-tpl$/).map((s) => s.body), [{ role: 'peer', description: PROBE }], 'PUT body');
    t.ok((await page.locator('#templates-table tr[data-template="probe-tpl"]').innerText()).includes(PROBE), 'description as text');
    await screenshot(page, 'detail-templates');
    dialogs.confirm = true;
    dialogs.clear();
    await page.click('#templates-table button[data-template-delete="probe-tpl"]');
    await until(async () => (await page.locator('#templates-table tr[data-template="probe-tpl"]').count()) === 0, 'the deleted template');
    t.eq(sentTo('DELETE', /bgp-templates\/probe-tpl$/).length, 1, 'DELETE sent');
    t.eq(dialogs.texts(), ['confirm: Delete the policy template probe-tpl?'], 'one confirmation');
    t.ok(sentTo('GET', /\/api\/bgp-templates$/).length >= 2, 'list asked again');
    t.eq(await page.evaluate(() => window.__x), undefined, 'probe ran');
    await page.click('#templates-modal [data-close]');
  }],

  ['Prefix Lists: "Adopt as shared list" on CUST-A imports it and opens the shared lists page', async (t) => {
    // The router's name becomes the probe: it is drawn on the shared list's target.
    await api('PUT', `/routers/${routerId}`, { name: PROBE });
    await page.goto(`${BASE}/routers/${routerId}`);
    await openTab('prefix-lists', async () => (await page.locator('#plist-names button[data-list]').count()) > 0);
    await page.click('#plist-names button[data-list="CUST-A"]');
    await until(async () => (await text('#plist-title')) === 'CUST-A', 'the CUST-A list');

    // OK on a cleared name is a cancel.
    dialogs.prompt = '';
    dialogs.clear();
    sent.length = 0;
    await page.click('#plist-share');
    await until(async () => dialogs.log.length === 1, 'the name prompt');
    t.eq(dialogs.texts(), ['prompt: Shared list name'], 'only the name asked');
    t.eq(sentTo('POST', /shared-lists-import$/).length, 0, 'no name: nothing sent');

    dialogs.prompt = null;
    dialogs.confirm = true;
    dialogs.clear();
    sent.length = 0;
    await page.click('#plist-share');
    await until(async () => new URL(page.url()).pathname === '/shared-lists', 'the shared lists page', 90000);
    t.eq(dialogs.texts(), ['prompt: Shared list name', 'confirm: Attach the shared list to all onboarded routers?'],
      'name, then attach all');
    t.eq(sentTo('POST', /shared-lists-import$/).map((s) => s.body),
      [{ router_id: routerId, list: 'CUST-A', name: 'CUST-A', attach_all: true }], 'import body');
    const shared = page.locator('.sl-card[data-list="CUST-A"]');
    await until(async () => (await shared.count()) === 1, 'the shared list card', 30000);
    t.eq(await shared.locator('.sl-prefixes').textContent(), '198.51.100.0/24', 'its prefix');
    t.eq(await shared.locator('.sl-source').textContent(), `imported from ${PROBE}:CUST-A`, 'its source, as text');
    t.eq(await shared.locator('.sl-target .sl-target-name').allTextContents(), [PROBE], 'the source router, as text');
    t.eq(await page.evaluate(() => window.__x), undefined, 'probe ran');
    await screenshot(page, 'adopted-shared-list');
  }],

  ['guard', async (t) => {
    checkGuard(t, guard, ALLOWED);
  }],
]);
