// The edge list's adoption wizard: the body posted, the one-liner of the
// answer shown and copied with the root note, no secret but the token in the
// page, a refused short name, cancelling at steps 1 and 2, the wait step
// against a BIRD session registered as the adopted edge, a short name in
// another letter case, closing mid-wait, and a hostile answer kept as text.
import { signedInPage, BASE, checkGuard, screenshot, until, run, recordDialogs, apiClient, recordApiRequests, caseHosts } from './lib/harness.mjs';

const BIRD = process.env.CVBGP_E2E_BIRD;
// The API host of an edge registered some other way, which does not answer.
const [OTHER_API_HOST] = caseHosts(1);
const PROBE = '<img src=x onerror="window.__x=1">';
// The refused short name is a 400.
const ALLOWED = [/^Failed to load resource: the server responded with a status of 400/];

const { browser, context, guard, page } = await signedInPage({ clipboard: true });
const dialogs = recordDialogs(page);
const api = apiClient(context);
const { sent, sentTo } = recordApiRequests(page);

const text = (sel) => page.locator(sel).innerText();
const visible = (sel) => page.locator(sel).isVisible();
const step = () => page.$$eval('#adopt-modal .adopt-step', (els) => els.filter((e) => e.style.display !== 'none').map((e) => e.dataset.step));
const edgeIds = async () => (await api('GET', '/edges') || []).map((e) => e.id).sort();

async function openPage() {
  await page.goto(BASE + '/edges');
  await until(async () => (await text('#stat-edges')) !== '-', 'the edge list');
}
async function fillStep1(name, shortName, location) {
  await page.click('#btn-adopt-edge');
  await until(() => visible('#adopt-modal'), 'the wizard');
  await page.fill('#adopt-name', name);
  await page.fill('#adopt-short-name', shortName);
  await page.fill('#adopt-location', location);
}
// Submits step 1 and returns the daemon's answer to it.
async function createOneLiner() {
  const [res] = await Promise.all([
    page.waitForResponse((r) => r.request().method() === 'POST' && new URL(r.url()).pathname === '/api/adopt'),
    page.click('#adopt-create'),
  ]);
  const answer = await res.json();
  await until(async () => (await step()).join() === '2', 'step 2');
  return answer;
}
// Everything of the page a secret could hide in: its markup, its texts, the
// values of its boxes and the wizard's own state.
async function pageDump() {
  return page.evaluate(() => [
    document.documentElement.outerHTML,
    document.body.innerText,
    ...Array.from(document.querySelectorAll('input, textarea')).map((e) => e.value),
    JSON.stringify(typeof edgeAdopt === 'undefined' ? null : edgeAdopt),
  ].join('\n'));
}
// The install script's last step: the public confirmation with the host's
// address (BIRD's, which then is the edge's iBGP peer); the central makes
// the edge from the token's names and secret, its API on port 8081.
async function registerAdopted(answer) {
  const res = await context.request.post(`${BASE}/adopt/${answer.token}/confirm`, { data: { ip: BIRD } });
  if (res.status() !== 200) throw new Error(`confirmation: ${res.status()} ${await res.text()}`);
}

await run(browser, [
  ['cancelling at step 1 sends nothing; cancelling at step 2 leaves no edge and drops the one-liner', async (t) => {
    await openPage();
    const before = await edgeIds();
    t.ok((await text('#btn-adopt-edge')).includes('one-liner'), 'the button');
    await fillStep1('Lisbon', 'LIS', 'PT');
    t.eq(await step(), ['1'], 'opens at step 1');
    sent.length = 0;
    await page.click('#adopt-form [data-adopt-close]');
    t.ok(!(await visible('#adopt-modal')), 'closed');
    t.eq(sentTo('POST', /./), [], 'nothing posted at step 1');

    await fillStep1('Lisbon', 'LIS', 'PT');
    sent.length = 0;
    await createOneLiner();
    t.eq(sentTo('POST', /./).map((s) => s.path), ['/api/adopt'], 'one POST');
    await page.click('.adopt-step[data-step="2"] [data-adopt-close]');
    t.ok(!(await visible('#adopt-modal')), 'closed at step 2');
    await until(async () => sentTo('GET', /^\/api\/edges$/).length > 0, 'the list reloaded');
    t.eq(sentTo('POST', /./).map((s) => s.path), ['/api/adopt'], 'nothing more posted');
    t.eq(sentTo('PUT', /./).concat(sentTo('DELETE', /./)), [], 'nothing changed');
    t.eq(await edgeIds(), before, 'GET /api/edges unchanged');
    t.eq(await page.locator('#adopt-one-liner').textContent(), '', 'the one-liner is gone from the page');
    await page.click('#btn-adopt-edge');
    t.eq(await step(), ['1'], 'reopens at step 1');
    t.eq(await page.inputValue('#adopt-short-name'), '', 'an empty form');
    await page.click('#adopt-form [data-adopt-close]');
  }],

  ['a refused short name shows the API\'s error and keeps step 1 as typed', async (t) => {
    await openPage();
    await fillStep1('Bad', 'no spaces!', '');
    const tokens = (await api('GET', '/adopt')).length;
    dialogs.clear();
    sent.length = 0;
    await page.click('#adopt-create');
    await until(async () => dialogs.log.length === 1, 'the alert');
    t.eq(dialogs.texts(), ['alert: Failed: API error 400: invalid short name'], 'the API\'s error');
    t.eq(sentTo('POST', /^\/api\/adopt$/).map((s) => s.body), [{ name: 'Bad', short_name: 'no spaces!', location: '' }], 'body');
    t.eq(await step(), ['1'], 'still step 1');
    t.eq(await page.inputValue('#adopt-short-name'), 'no spaces!', 'typed value kept');
    t.eq((await api('GET', '/adopt')).length, tokens, 'no token made');
    await page.click('#adopt-form [data-adopt-close]');
  }],

  ['the one-liner is the answer\'s, copied on click, with the root note; the secret is nowhere in the page', async (t) => {
    await openPage();
    await fillStep1('  Amsterdam ', 'AMS', 'NL');
    sent.length = 0;
    const answer = await createOneLiner();
    t.eq(sentTo('POST', /^\/api\/adopt$/).map((s) => s.body), [{ name: 'Amsterdam', short_name: 'AMS', location: 'NL' }], 'body');
    t.ok(typeof answer.secret === 'string' && answer.secret.length > 0 && typeof answer.token === 'string' && answer.token.length > 0, 'the answer carries both');
    const shown = await page.locator('#adopt-one-liner').textContent();
    t.eq(shown, answer.one_liner, 'the answer\'s one-liner');
    t.eq(shown, `curl -sfL ${BASE}/adopt/${answer.token} | bash`, 'the daemon\'s own address and the token');
    t.ok(!(await pageDump()).includes(answer.secret), 'the secret is in the page');
    const note = await text('#adopt-root-note');
    t.ok(/runs as root on the target host/.test(note) && /expires after one hour/.test(note), note);
    await page.click('#adopt-one-liner');
    await until(async () => (await text('#adopt-copy-hint')) === 'Copied!', '"Copied!"');
    t.eq(await page.evaluate(() => navigator.clipboard.readText()), answer.one_liner, 'clipboard');
    // The hint reads "Copied!" for 2 s; the bound only tells "back" from "stuck".
    await until(async () => (await text('#adopt-copy-hint')) !== 'Copied!', 'the hint back', 20000);
    await screenshot(page, 'adopt-step-2');

    // The wait step: the registration, then the BIRD session as the edge's
    // iBGP peer.
    await page.click('#adopt-wait');
    t.eq(await step(), ['3'], 'step 3');
    t.ok(!(await visible('#adopt-manage')), 'no manage link before the registration');
    await registerAdopted(answer);
    const adopted = (await api('GET', '/edges')).find((e) => e.short_name === 'AMS');
    await until(async () => (await page.locator('#adopt-check-registered.done').count()) === 1, 'registration ticked', 60000);
    t.eq(await page.getAttribute('#adopt-manage', 'href'), `/edges/${adopted.id}`, 'manage link');
    await until(async () => (await page.locator('#adopt-check-ibgp.done').count()) === 1, 'iBGP ticked', 90000);
    await until(async () => (await page.locator('.edge-card h3', { hasText: /^AMS$/ }).count()) === 1, 'the list reloaded');
    const polls = sentTo('GET', /^\/api\/edges$/).length;
    await page.waitForTimeout(7000);
    t.eq(sentTo('GET', /^\/api\/edges$/).length, polls, 'the polling stopped');
    t.ok(!(await pageDump()).includes(answer.secret), 'the secret is in the page after the wait');
    await screenshot(page, 'adopt-step-3');
    await page.click('.adopt-step[data-step="3"] [data-adopt-close]');
  }],

  ['an edge of the typed short name in another letter case counts; closing mid-wait stops the polling', async (t) => {
    await openPage();
    await fillStep1('Porto', 'OPO', '');
    await createOneLiner();
    sent.length = 0;
    await page.click('#adopt-wait');
    // Polls every 3 s; the bound is for a loaded machine.
    await until(async () => sentTo('GET', /^\/api\/edges$/).length >= 2, 'two polls', 60000);
    t.eq(await page.locator('.adopt-check.done').count(), 0, 'nothing ticked');
    // Registered some other way, without a session yet.
    await api('POST', '/edges', { name: 'Porto', short_name: 'opo', api_url: `http://${OTHER_API_HOST}:8081` });
    const opo = (await api('GET', '/edges')).find((e) => e.short_name === 'opo');
    await until(async () => (await page.locator('#adopt-check-registered.done').count()) === 1, 'registration ticked', 60000);
    t.eq(await page.getAttribute('#adopt-manage', 'href'), `/edges/${opo.id}`, 'manage link');
    t.eq(await page.locator('#adopt-check-ibgp.done').count(), 0, 'no session yet');
    // Closing reloads the list once; a poll already on its way is counted before.
    const before = sentTo('GET', /^\/api\/edges$/).length;
    await page.click('.adopt-step[data-step="3"] [data-adopt-close]');
    await until(async () => sentTo('GET', /^\/api\/edges$/).length > before, 'the list reloaded after closing', 60000);
    await page.waitForTimeout(7000);
    t.eq(sentTo('GET', /^\/api\/edges$/).length, before + 1, 'no poll after closing');
  }],

  ['a hostile answer stays text', async (t) => {
    await openPage();
    await page.route('**/api/adopt', (route) => route.fulfill({ status: 201, contentType: 'application/json',
      body: JSON.stringify({ token: PROBE, edge_id: PROBE, secret: 's', expires_at: PROBE, one_liner: PROBE, adopt_url: PROBE }) }));
    await fillStep1(PROBE, 'PRB', PROBE);
    await page.click('#adopt-create');
    await until(async () => (await step()).join() === '2', 'step 2');
    t.eq(await page.locator('#adopt-one-liner').textContent(), PROBE, 'the one-liner as text');
    t.eq(await page.locator('#adopt-one-liner *').count(), 0, 'no element inside');
    t.eq(await page.evaluate(() => window.__x), undefined, 'probe ran');
    await page.unroute('**/api/adopt');
    await page.click('.adopt-step[data-step="2"] [data-adopt-close]');
    checkGuard(t, guard, ALLOWED);
  }],
]);
