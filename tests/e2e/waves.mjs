// The backbone waves page: the figures and the topology of a seeded live
// wave and one made through the form, the allocation notes of a form left
// blank, the address pool card, and a seeded wave whose code, POP and name
// would run a script unless kept as text.
import { signedInPage, BASE, checkGuard, screenshot, until, run, recordApiRequests, recordDialogs } from './lib/harness.mjs';

const PROBE = '<img src=x onerror="window.__x=1">';

const { browser, guard, page } = await signedInPage();
const requests = recordApiRequests(page);
recordDialogs(page);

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

  ['guard', async (t) => {
    t.eq(await page.evaluate(() => typeof window.__x), 'undefined', 'window.__x');
    checkGuard(t, guard);
  }],
]);
