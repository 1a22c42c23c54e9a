// The control-plane card on the dashboard (a row per POP, errors with their
// text as tooltip, markup in a POP name kept as text) and the sync buttons of
// the dashboard and the system page.
import { signedInPage, BASE, checkGuard, screenshot, until, run, recordDialogs, recordToasts, recordApiRequests } from './lib/harness.mjs';

const PROBE = '<img src=x onerror="window.__x=1">';

const { browser, guard, page } = await signedInPage();
const dialogs = recordDialogs(page);
const toasts = await recordToasts(page);
const requests = recordApiRequests(page);
const row = (pop) => page.locator(`#cp-pops tr[data-pop=${JSON.stringify(pop)}]`);

await run(browser, [
  ['the card lists every POP: counts, a cut version, OK or Error with the error as tooltip', async (t) => {
    await page.goto(BASE + '/');
    await until(async () => (await page.locator('#cp-pops tr[data-pop]').count()) === 3, 'three POP rows');
    t.ok(await page.locator('#cp-card').isVisible(), 'card shown');
    await until(async () => (await row('ams').innerText()).includes('OK'), 'ams synced');
    const ams = await row('ams').locator('td').allInnerTexts();
    t.eq(ams[0], 'AMS', 'code in upper case');
    t.eq(ams[1], '1', 'customers');
    t.eq(ams[2], '0123456789ab', 'twelve characters of the version');
    t.ok(/s ago$/.test(ams[3]), `last sync elapsed: ${ams[3]}`);
    t.ok(/s ago$/.test(ams[4]), `last change elapsed: ${ams[4]}`);
    const bad = row('bad');
    t.eq(await bad.locator('td').nth(2).innerText(), '-', 'no version');
    t.eq(await bad.locator('td').nth(4).innerText(), '-', 'never changed');
    t.eq(await bad.locator('.badge').innerText(), 'Error', 'error badge');
    t.ok((await bad.locator('.badge').getAttribute('title')).endsWith('control plane down'), 'error tooltip');
    t.eq(await row(PROBE).locator('td').first().innerText(), PROBE.toUpperCase(), 'markup shown as text');
    t.eq(await page.evaluate(() => window.__x), undefined, 'probe in a POP name ran');
    await screenshot(page, 'control-plane-card');
    checkGuard(t, guard);
  }],

  ['the card button posts one sync, shows the toast and loads the fleet again', async (t) => {
    requests.sent.length = 0;
    await page.click('#cp-sync');
    await toasts.seen('Control-plane sync started');
    t.eq(requests.sentTo('POST', /^\/api\/control-plane\/sync$/).length, 1, 'one POST');
    await until(() => requests.sentTo('GET', /^\/api\/status$/).length >= 1, 'fleet reload', 20000);
    t.eq(requests.sentTo('POST', /^\/api\/control-plane\/sync$/).length, 1, 'still one POST');
    checkGuard(t, guard);
  }],

  ['the system page has the button beside the legacy one; it alerts', async (t) => {
    await page.goto(BASE + '/config');
    await until(async () => (await page.locator('#btn-cp-sync').count()) === 1, 'control-plane button');
    t.eq(await page.locator('#btn-legacy-sync').count(), 0, 'no legacy sync without Tavrin');
    t.ok((await page.locator('#rpki-info').innerText()).includes('Enabled (3 POPs)'), 'sync row counts POPs');
    requests.sent.length = 0;
    dialogs.clear();
    await page.click('#btn-cp-sync');
    await until(() => dialogs.log.length === 1, 'alert');
    t.eq(dialogs.texts(), ['alert: Control-plane sync started'], 'alert text');
    t.eq(requests.sentTo('POST', /^\/api\/control-plane\/sync$/).length, 1, 'one POST');
    checkGuard(t, guard);
  }],
]);
