// The backbone waves page: the figures and the topology of a seeded live
// wave and one made through the form, the allocation notes of a form left
// blank, the address pool card, a seeded wave whose code, POP and name
// would run a script unless kept as text, and a wave turning up between two
// hostile fake routers: its check, previews and turn-ups reach them.
import { signedInPage, BASE, checkGuard, screenshot, until, run, recordApiRequests, recordDialogs, apiClient } from './lib/harness.mjs';

const PROBE = '<img src=x onerror="window.__x=1">';
const NEAR_HOST = process.env.CVBGP_E2E_ROUTER_HOST;
const NEAR_PORT = Number(process.env.CVBGP_E2E_ROUTER_PORT);
const FAR_HOST = process.env.CVBGP_E2E_FAR_ROUTER_HOST;
const FAR_PORT = Number(process.env.CVBGP_E2E_FAR_ROUTER_PORT);
const ROOT_PASSWORD = process.env.CVBGP_E2E_ROOT_PASSWORD;
// A router turn-up reads, commits, probes and confirms over SSH.
const SLOW = 90000;

const { browser, context, guard, page } = await signedInPage();
const requests = recordApiRequests(page);
const dialogs = recordDialogs(page);
const api = apiClient(context);
const ids = {};

const text = (sel) => page.locator(sel).innerText();
const lines = () => page.locator('#wave-topology line').evaluateAll((ls) => ls.map((l) => ({
  wave: l.dataset.wave, stroke: l.getAttribute('stroke'), dashed: l.hasAttribute('stroke-dasharray'),
  width: Number(l.getAttribute('stroke-width')) })));

await run(browser, [
  ['the seeded wave: figures, topology and its card as text', async (t) => {
    await page.goto(BASE + '/waves');
    await until(async () => (await page.locator('.wave-card').count()) === 1, 'the card');
    t.eq(await text('#wave-stat-total'), '1', 'waves');
    t.eq(await text('#wave-stat-up'), '1', 'up');
    t.eq(await text('#wave-stat-down'), '0', 'down or degraded');
    t.eq(await text('#wave-stat-capacity'), '40G', 'capacity');
    t.eq(await lines(), [{ wave: PROBE, stroke: '#22c55e', dashed: false, width: 2 }], 'a solid green line');
    const labels = await page.locator('#wave-topology text').allTextContents();
    t.ok(labels.includes(PROBE) && labels.includes('dal') && labels.includes('40G'), `labels ${JSON.stringify(labels)}`);
    const card = page.locator('.wave-card').first();
    t.eq(await card.getAttribute('data-wave'), PROBE, 'code attribute');
    t.ok((await card.locator('h3').textContent()).startsWith(PROBE + ' ' + PROBE), 'name and code as text');
    t.eq(await card.locator('img').count(), 0, 'no image element');
    t.eq(await card.locator('[data-wave-action="turnup"]').count(), 0, 'no turn-up on a live wave');
    t.eq(await card.locator('[data-wave-action="status"]').allTextContents(), ['Decommission'], 'moves');
    t.eq(await page.evaluate(() => typeof window.__x), 'undefined', 'window.__x');
    await screenshot(page, 'waves-seeded');
  }],

  ['a wave from a blank form: the body, the allocation notes, a dashed grey line', async (t) => {
    await page.click('#wave-add-btn');
    t.eq(await page.inputValue('#wave-capacity'), '100', 'capacity preset');
    t.eq(await page.inputValue('#wave-metric'), '10', 'metric preset');
    await page.fill('#wave-code', 'hou-kc');
    await page.fill('#wave-local-pop', 'hou');
    await page.fill('#wave-remote-pop', 'kc');
    await page.fill('#wave-remote-vlanId', 'x');
    await page.click('#wave-form button[type="submit"]');
    await until(async () => (await page.locator('.wave-card').count()) === 2, 'the second card');
    const [post] = requests.sentTo('POST', /^\/api\/waves$/);
    t.eq([post.body.code, post.body.capacityGbps, post.body.isisMetric, post.body.remote.vlanId, post.body.local.address],
      ['hou-kc', 100, 10, 0, ''], 'body');
    await until(async () => (await text('#wave-output')).includes('Allocated'), 'the notes');
    t.eq(await text('#wave-output'), 'Allocated:\npoint-to-point 10.254.0.2/31 / 10.254.0.3/31\n' +
      'hou loopback 10.255.0.3 (new POP)\nkc loopback 10.255.0.4 (new POP)', 'notes');
    await until(async () => (await lines()).length === 2, 'two lines');
    t.eq((await lines()).find((l) => l.wave === 'hou-kc'), { wave: 'hou-kc', stroke: '#9ca3af', dashed: true, width: 5 },
      'dashed grey, width by capacity');
    t.eq(await text('#wave-stat-capacity'), '140G', 'capacity');
  }],

  ['the address pools: the card and its edit', async (t) => {
    await page.click('#wave-ipam-card summary');
    await until(async () => (await text('#wave-ipam-summary')).includes('next pair'), 'the summary');
    t.ok((await text('#wave-ipam-summary')).includes('2 /31 allocated, 4 loopbacks; next pair 10.254.0.4/31 / 10.254.0.5/31'),
      await text('#wave-ipam-summary'));
    const owners = await page.locator('#wave-ipam-ptp-table tbody tr').allInnerTexts();
    t.ok(owners.some((o) => o.includes('10.254.0.2/31') && o.includes('wave hou-kc')), `owners ${JSON.stringify(owners)}`);
    await page.fill('#wave-ipam-ptp', '10.9.0.0/24');
    await page.fill('#wave-ipam-loopback', '10.8.0.0/24');
    await page.click('#wave-ipam-form button[type="submit"]');
    await until(async () => (await text('#wave-ipam-summary')).includes('10.9.0.0/24'), 'the new pools');
    t.eq(requests.sentTo('PUT', /^\/api\/wave-ipam$/).map((r) => r.body),
      [{ ptp_pool: '10.9.0.0/24', loopback_pool: '10.8.0.0/24' }], 'PUT body');
    t.ok((await text('#wave-ipam-summary')).includes('next pair 10.9.0.0/31 / 10.9.0.1/31'), 'next pair from the new pool');
    await screenshot(page, 'waves-ipam');
  }],

  ['the seeded wave: its check and preview: the health badge follows, markup stays text', async (t) => {
    const card = page.locator('.wave-card').first();
    await card.locator('[data-wave-action="check"]').click();
    await until(async () => (await text('#wave-output')).includes('no onboarded router at either end'), 'the check');
    t.eq(requests.sentTo('POST', /\/check$/).length, 1, 'one check');
    await until(async () => (await text('#wave-stat-up')) === '0', 'the figures follow');
    t.eq(await page.locator('.wave-card').first().locator('.wave-health').textContent(), 'unknown', 'health badge');
    await page.locator('.wave-card').first().locator('[data-wave-action="junos"]').click();
    await until(async () => (await text('#wave-output')).includes('"ends"'), 'the preview');
    // The markup in the code cannot stand in a quoted description: each end shows the generator's refusal.
    const preview = JSON.parse(await text('#wave-output'));
    t.eq(Object.keys(preview.ends).sort(), ['<img src=x onerror="window.__x=1">', 'dal'], 'both ends');
    t.eq(preview.ends.dal.router, '192.0.2.2', 'the end router');
    t.ok(typeof preview.ends.dal.error === 'string' || Array.isArray(preview.ends.dal.commands), JSON.stringify(preview.ends.dal));
    t.eq(await page.locator('#wave-output img').count(), 0, 'no image element');
    t.eq(await page.evaluate(() => typeof window.__x), 'undefined', 'window.__x');
  }],

  ['two onboarded fakes and a wave turning up between them, named with markup', async (t) => {
    for (const [end, host, port] of [['near', NEAR_HOST, NEAR_PORT], ['far', FAR_HOST, FAR_PORT]]) {
      const r = await api('POST', '/routers', { name: `${PROBE} ${end}`, host, port });
      ids[end] = (r.router || r).id;
      await api('POST', `/routers/${ids[end]}/keygen`);
      await api('POST', `/routers/${ids[end]}/install-key`, { login: 'root', password: ROOT_PASSWORD });
    }
    t.eq((await api('GET', '/routers')).filter((x) => x.is_onboarded).length, 2, 'both onboarded');
    // The far router is also the near end's aggregation switch.
    await api('POST', '/waves', {
      code: 'aus-sea', name: PROBE, status: 'turning_up', mplsMode: 'ldp', capacityGbps: 100, isisMetric: 10,
      local: { pop: 'aus', router: NEAR_HOST, interface: 'et-0/0/0', address: '10.254.0.0/31', backboneIp: '10.255.0.1',
               switch: FAR_HOST, switchPort: 'ge-0/0/1', routerPort: 'ge-0/0/2', vlanId: 301 },
      remote: { pop: 'sea', router: FAR_HOST, interface: 'et-0/0/0', address: '10.254.0.1/31', backboneIp: '10.255.0.2' },
    });
    await page.goto(BASE + '/waves');
    await until(async () => (await page.locator('.wave-card').count()) === 3, 'three cards');
    const card = page.locator('.wave-card[data-wave="aus-sea"]');
    t.eq(await card.locator('[data-wave-action="turnup"]').allTextContents(), ['Turn up aus', 'Turn up sea'], 'turn-ups per end');
    t.eq(await card.locator('[data-wave-action="switch-turnup"]').allTextContents(), ['Push switch aus'], 'switch push');
    t.eq(await card.locator('.wave-health').textContent(), 'unknown', 'never checked');
    t.eq(await card.locator('img').count(), 0, 'no image element');
  }],

  ['the check between the fakes: up through the near end, the badge and figures follow', async (t) => {
    const up = await text('#wave-stat-up');
    requests.sent.length = 0;
    await page.locator('.wave-card[data-wave="aus-sea"] [data-wave-action="check"]').click();
    await until(async () => (await text('#wave-output')).includes('"checked_via"'), 'the check', SLOW);
    const answer = JSON.parse(await text('#wave-output'));
    t.eq([answer.code, answer.health.state, answer.health.checked_via, answer.health.iface_up, answer.health.isis_up,
      answer.health.ibgp_up], ['aus-sea', 'up', NEAR_HOST, true, true, true], 'the answer');
    t.eq(requests.sentTo('POST', /^\/api\/waves\/aus-sea\/check$/).length, 1, 'one check');
    await until(async () => (await page.locator('.wave-card[data-wave="aus-sea"] .wave-health').textContent()) === 'up (iBGP up)',
      'the health badge');
    t.eq(await text('#wave-stat-up'), String(Number(up) + 1), 'one more wave up');
    t.ok((await page.locator('.wave-card[data-wave="aus-sea"]').innerText()).includes(`via ${NEAR_HOST}`), 'the probing host');
    t.eq((await lines()).find((l) => l.wave === 'aus-sea').stroke, '#22c55e', 'a green line');
  }],

  ['the previews: the router lines per end and the switch lines, the name as text', async (t) => {
    const card = page.locator('.wave-card[data-wave="aus-sea"]');
    await card.locator('[data-wave-action="junos"]').click();
    await until(async () => (await text('#wave-output')).includes('"aus-sea"') &&
      (await text('#wave-output')).includes('"commands"'), 'the preview');
    const preview = JSON.parse(await text('#wave-output'));
    t.eq(Object.keys(preview.ends).sort(), ['aus', 'sea'], 'both ends');
    t.eq([preview.ends.aus.router, preview.ends.aus.router_id, preview.ends.aus.onboarded], [NEAR_HOST, ids.near, true], 'near end');
    t.eq([preview.ends.sea.router, preview.ends.sea.router_id], [FAR_HOST, ids.far], 'far end');
    t.eq(preview.ends.aus.commands[0], 'set interfaces et-0/0/0 description "<img src=x onerror=\\"window.__x=1\\">"',
      'the name quoted in the description');
    t.eq(preview.ends.aus.commands[10], 'set protocols ldp interface et-0/0/0.0', 'ldp');
    t.ok(preview.ends.sea.commands.some((c) => c.startsWith('set protocols bgp group CV-BACKBONE neighbor 10.255.0.1')),
      'the far end peers with the near loopback');
    t.eq(await page.locator('#wave-output img').count(), 0, 'no image element');

    await card.locator('[data-wave-action="switch-junos"]').click();
    await until(async () => (await text('#wave-output')).includes('"switch"'), 'the switch preview');
    const sw = JSON.parse(await text('#wave-output'));
    t.eq(Object.keys(sw.ends), ['aus'], 'only the end with a switch');
    t.eq([sw.ends.aus.switch, sw.ends.aus.switch_id, sw.ends.aus.vlan], [FAR_HOST, ids.far, 301], 'the switch');
    t.eq(sw.ends.aus.commands[0], 'set vlans cv-wave-aus-sea description "<img src=x onerror=\\"window.__x=1\\">"', 'the vlan');
    t.eq(sw.note, undefined, 'no note');
    t.eq(await page.evaluate(() => typeof window.__x), 'undefined', 'window.__x');
  }],

  ['a turn-up: the confirmation names the wave, the body, the auto-confirmed answer', async (t) => {
    const card = page.locator('.wave-card[data-wave="aus-sea"]');
    dialogs.clear();
    requests.sent.length = 0;
    await card.locator('[data-wave-action="turnup"][data-side="local"]').click();
    await until(async () => (await text('#wave-output')).includes('"status": "pushed"'), 'the pushed answer', SLOW);
    t.eq(dialogs.texts(), [`confirm: Push the router configuration of wave ${PROBE} to aus? ` +
      'It is committed with a 10 minute confirmation window and confirmed automatically.'], 'the confirmation');
    t.eq(requests.sentTo('POST', /^\/api\/waves\/aus-sea\/turnup$/).map((r) => r.body),
      [{ pop: 'aus', minutes: 10, auto_confirm: true }], 'the body');
    const answer = JSON.parse(await text('#wave-output'));
    t.eq([answer.router_id, answer.confirm_minutes, answer.auto_confirmed], [ids.near, 10, true], 'the answer');
    t.ok(answer.note.startsWith('turn-up committed and auto-confirmed'), answer.note);
    t.eq(await page.locator('#wave-output img').count(), 0, 'no image element');
    await screenshot(page, 'waves-turnup');
  }],

  ['a turn-up declined at its confirmation sends nothing', async (t) => {
    const card = page.locator('.wave-card[data-wave="aus-sea"]');
    dialogs.clear();
    requests.sent.length = 0;
    dialogs.confirm = false;
    await card.locator('[data-wave-action="turnup"][data-side="remote"]').click();
    await until(async () => dialogs.log.length === 1, 'the confirmation');
    dialogs.confirm = true;
    t.ok(dialogs.texts()[0].startsWith(`confirm: Push the router configuration of wave ${PROBE} to sea?`), dialogs.texts()[0]);
    // A later action's answer: the declined one would have been sent before it.
    await card.locator('[data-wave-action="junos"]').click();
    await until(async () => requests.sentTo('GET', /^\/api\/waves$/).length > 0 &&
      requests.sentTo('GET', /\/junos$/).length === 1, 'the next action');
    t.eq(requests.sentTo('POST', /\/turnup$/).length, 0, 'no turn-up');
  }],

  ['a switch push: the confirmation, the body and the device answer', async (t) => {
    const card = page.locator('.wave-card[data-wave="aus-sea"]');
    dialogs.clear();
    requests.sent.length = 0;
    await card.locator('[data-wave-action="switch-turnup"][data-side="local"]').click();
    await until(async () => (await text('#wave-output')).includes('"switch_id"'), 'the pushed answer', SLOW);
    t.eq(dialogs.texts(), [`confirm: Push the switch configuration of wave ${PROBE} to aus? ` +
      'It is committed with a 10 minute confirmation window and confirmed automatically.'], 'the confirmation');
    t.eq(requests.sentTo('POST', /^\/api\/waves\/aus-sea\/switch-turnup$/).map((r) => r.body),
      [{ pop: 'aus', minutes: 10, auto_confirm: true }], 'the body');
    const answer = JSON.parse(await text('#wave-output'));
    t.eq([answer.status, answer.switch_id, answer.confirm_minutes, answer.auto_confirmed, answer.note],
      ['pushed', ids.far, 10, true, 'switch config committed and auto-confirmed (device stayed reachable)'], 'the answer');
    t.eq(answer.commands[0], 'set vlans cv-wave-aus-sea description "<img src=x onerror=\\"window.__x=1\\">"', 'the lines');
    t.eq(await page.evaluate(() => typeof window.__x), 'undefined', 'window.__x');
  }],

  ['guard', async (t) => {
    t.eq(await page.evaluate(() => typeof window.__x), 'undefined', 'window.__x');
    checkGuard(t, guard);
  }],
]);
