// The edge page of a live edge: the header status against the remote status
// route, the info tab's remote buttons with their confirmations and toasts,
// the configuration tab (unsaved mark, leave-page guard, push, push and
// restart) and the dot following the edge as it stops and starts again.
import fs from 'node:fs';
import { BASE, launch, openContext, checkGuard, screenshot, until, run, recordDialogs, recordToasts, apiClient, askDriver } from './lib/harness.mjs';
import { edgeRemoteJoin } from './lib/edge_remote.mjs';

const EDGE = process.env.CVBGP_E2E_EDGE_ID;
const CONFIG_FILE = process.env.CVBGP_E2E_EDGE_CONFIG;
// An edge that is down answers 502; the update finds no executable to send.
const ALLOWED = [/^Failed to load resource: the server responded with a status of (500|502)/];
const TWO_PERIODS_MS = 2 * 15000 + 5000;

const browser = await launch();
const { context, guard } = await openContext(browser);
await edgeRemoteJoin(context);
const page = await context.newPage();
const dialogs = recordDialogs(page);
const api = apiClient(context);
const remote = `/edges/${encodeURIComponent(EDGE)}/remote`;
const text = (sel) => page.locator(sel).innerText();
const tiles = () => page.$$eval('.tile-grid .stat-value', (els) => els.map((e) => e.textContent.trim()));
const online = async () => (await text('#edge-online')) === 'Online' &&
  (await page.locator('#edge-dot').getAttribute('class')).includes('online');
const asked = { status: 0, relink: 0 };
page.on('request', (r) => {
  if (r.url().endsWith('/remote/status')) asked.status++;
  if (r.url().endsWith('/remote/relink-central')) asked.relink++;
});
const toasts = await recordToasts(page);
const toastSeen = (want) => toasts.seen(want);

await run(browser, [
  ['"Online" with the version and counts of the remote status', async (t) => {
    await page.goto(`${BASE}/edges/${encodeURIComponent(EDGE)}`);
    await until(online, 'Online', 20000);
    let s;
    await until(async () => {
      s = await api('GET', `${remote}/status`);
      return s.peers_established === 1 && (await tiles())[5] === '1';
    }, 'the central session in the tiles', 40000);
    t.eq((await tiles()).slice(3), [s.version || '-', String(s.peers_total), String(s.peers_established),
      String(s.customers || 0), String(s.static_routes || 0)], 'tiles');
    t.ok(s.version, 'the edge tells its version');
    await screenshot(page, 'edge-live');
  }],

  ['re-link: dismissed sends nothing; accepted shows a toast and asks the status again', async (t) => {
    dialogs.clear();
    dialogs.confirm = false;
    await page.click('#btn-relink');
    await until(async () => dialogs.log.length === 1, 'the confirmation');
    t.eq(asked.relink, 0, 'nothing sent');
    dialogs.confirm = true;
    const before = asked.status;
    await page.click('#btn-relink');
    await toastSeen('Re-link to the central requested');
    await until(async () => asked.status > before, 'the status again');
    await screenshot(page, 'edge-relink-toast');
    // Toasts fade by themselves.
    await until(async () => (await page.locator('#toast-area .toast').count()) === 0, 'the toast gone', 5000);
  }],

  ['update: the failure is alerted as "Failed: "', async (t) => {
    dialogs.clear();
    await page.click('#btn-update');
    await until(async () => dialogs.log.length === 2, 'confirmation and alert', 20000);
    t.eq(dialogs.log[0].type, 'confirm', 'asked first');
    t.ok(dialogs.log[1].message.startsWith('Failed: '), dialogs.log[1].message);
  }],

  ['configuration tab: the edge file; an edit marks it and guards leaving the page', async (t) => {
    await page.click('#edge-tabs [data-tab="config"]');
    const editor = page.locator('#edge-config-editor');
    await until(async () => (await editor.inputValue()).includes('mode: edge'), 'the edge file');
    const disk = fs.readFileSync(CONFIG_FILE, 'utf8');
    t.eq((await editor.inputValue()).split('\n').length, disk.split('\n').length, 'the file as on disk');
    t.ok(!(await page.locator('#edge-config-unsaved').isVisible()), 'no unsaved mark at first');
    await editor.focus();
    await page.keyboard.press('Control+End');
    await page.keyboard.type('\n# edited in the console\n');
    t.ok(await page.locator('#edge-config-unsaved').isVisible(), 'unsaved mark');
    await screenshot(page, 'edge-config-unsaved');
    dialogs.clear();
    await page.goto(`${BASE}/edges`);
    t.eq(dialogs.log.map((d) => d.type), ['beforeunload'], 'the leave-page guard');
  }],

  ['push writes the edge file; push and restart brings the edge back "Online"', async (t) => {
    await page.goto(`${BASE}/edges/${encodeURIComponent(EDGE)}`);
    await page.click('#edge-tabs [data-tab="config"]');
    const editor = page.locator('#edge-config-editor');
    await until(async () => (await editor.inputValue()).includes('mode: edge'), 'the edge file');
    await editor.focus();
    await page.keyboard.press('Control+End');
    await page.keyboard.type('\n# pushed from the console\n');
    dialogs.clear();
    await page.click('#btn-config-push');
    await toastSeen('Configuration pushed');
    t.ok(fs.readFileSync(CONFIG_FILE, 'utf8').includes('# pushed from the console'), 'the file on disk');
    t.ok(!(await page.locator('#edge-config-unsaved').isVisible()), 'saved');
    t.ok(/keeps a copy/.test(dialogs.log[0].message), dialogs.log[0].message);

    await page.click('#btn-config-push-restart');
    await toastSeen('Configuration pushed; the edge restarts');
    await askDriver('restarted edge');
    await until(async () => (await api('GET', `${remote}/status`).catch(() => null)) !== null, 'the edge back', 30000);
    await until(async () => (await text('#edge-online')) === 'Online' && (await tiles())[3] !== '-', 'Online again', TWO_PERIODS_MS);
    // The page left since the guard fired; this one has nothing unsaved.
    dialogs.clear();
    await page.goto(`${BASE}/edges`);
    t.eq(dialogs.log, [], 'no guard without changes');
  }],

  ['restart: a toast, and the edge back "Online"', async (t) => {
    await page.goto(`${BASE}/edges/${encodeURIComponent(EDGE)}`);
    await until(online, 'Online', 20000);
    dialogs.clear();
    await page.click('#btn-restart');
    await toastSeen('Restart sent');
    t.eq(dialogs.log.map((d) => d.type), ['confirm'], 'asked first');
    await askDriver('restarted edge');
    await until(async () => (await api('GET', `${remote}/status`).catch(() => null)) !== null, 'the edge back', 30000);
    await until(online, 'Online after the restart', TWO_PERIODS_MS);
  }],

  ['a stopped edge turns the dot red within two periods; started again, green', async (t) => {
    await page.goto(`${BASE}/edges/${encodeURIComponent(EDGE)}`);
    await until(online, 'Online', 20000);
    await askDriver('stop edge');
    await until(async () => (await text('#edge-online')) === 'Offline', 'Offline', TWO_PERIODS_MS);
    t.ok(!(await page.locator('#edge-dot').getAttribute('class')).includes('online'), 'red dot');
    t.eq((await tiles())[3], '-', 'no version');
    await screenshot(page, 'edge-stopped');
    await askDriver('start edge');
    await until(online, 'Online again', TWO_PERIODS_MS);
    checkGuard(t, guard, ALLOWED);
  }],
]);
