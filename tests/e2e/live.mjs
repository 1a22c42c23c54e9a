// The connection indicator and the WebSocket client: live with the daemon,
// messages dispatched by type, "Disconnected" once the daemon stops, and the
// reconnect waits on the page's clock.
import { signedInPage, BASE, DAEMON_PID, checkGuard, screenshot, until, run } from './lib/harness.mjs';

// Failed reconnects to the stopped daemon are logged by the browser itself,
// and so are the dashboard's fleet loads (every 30 s) that meet it, whichever
// way the socket's end reaches the browser.
const ALLOWED = [/^WebSocket connection to 'ws:\/\/.*\/ws' failed/,
  /^Failed to load resource: net::ERR_(CONNECTION_(REFUSED|RESET)|SOCKET_NOT_CONNECTED)/];

const { browser, context, guard, page } = await signedInPage();

// Every socket the client opens, with the page clock's time of its
// creation, opening and closing (the client's connect() wrapped once the
// page has loaded; its first socket is recorded as it stands).
async function recordSockets() {
  await page.evaluate(() => {
    window.__ws = [];
    const track = (socket, created) => {
      const rec = { created, opened: socket.readyState === WebSocket.OPEN ? Date.now() : null, closed: null };
      window.__ws.push(rec);
      socket.addEventListener('open', () => { rec.opened = Date.now(); });
      socket.addEventListener('close', () => { rec.closed = Date.now(); });
    };
    track(ws.socket, null);
    const connect = ws.connect.bind(ws);
    ws.connect = () => {
      const created = Date.now();
      connect();
      track(ws.socket, created);
    };
  });
}
await page.clock.install({ time: new Date('2026-01-01T00:00:00Z') });

// Sockets go to the daemon until `mockOpen` is set; then they meet a stand-in
// that opens at once, kept in `mocked`.
let mockOpen = false;
const mocked = [];
await page.routeWebSocket(/\/ws$/, (route) => {
  if (mockOpen) mocked.push(route);
  else route.connectToServer();
});

const indicator = () => page.evaluate(() => ({
  text: document.querySelector('.ws-text').textContent,
  dot: document.querySelector('.ws-dot').classList.contains('connected'),
}));
const sockets = () => page.evaluate(() => window.__ws);
const settled = async () => until(async () => (await sockets()).every((s) => s.closed !== null || s.opened !== null), 'sockets to settle');

await run(browser, [
  ['"Connecting..." turns "Live" with the daemon', async (t) => {
    const res = await page.goto(BASE + '/');
    t.ok((await res.text()).includes('<span class="ws-text">Connecting...</span>'), 'served as Connecting...');
    await until(async () => (await indicator()).text === 'Live', 'Live');
    t.eq(await indicator(), { text: 'Live', dot: true }, 'indicator');
    await recordSockets();
    await screenshot(page, 'dashboard-live');
  }],

  ['the daemon stopped shows "Disconnected"', async (t) => {
    await page.clock.pauseAt(new Date('2026-01-01T01:00:00Z'));
    process.kill(DAEMON_PID, 'SIGTERM');
    await until(async () => (await indicator()).text === 'Disconnected', 'Disconnected', 20000);
    t.eq(await indicator(), { text: 'Disconnected', dot: false }, 'indicator');
    await screenshot(page, 'dashboard-disconnected');
  }],

  ['reconnects wait 1, 2, 4, 8, 16, 30, 30 s', async (t) => {
    await settled();
    const before = (await sockets()).length;
    for (let i = 0; i < 91; i++) {
      await page.clock.runFor(1000);
      await settled();
    }
    const all = await sockets();
    const attempts = all.slice(before);
    // Each wait runs from one socket's close to the next one's creation.
    const waits = attempts.map((s, i) => s.created - all[before + i - 1].closed);
    t.eq(waits, [1000, 2000, 4000, 8000, 16000, 30000, 30000], 'waits');
    t.ok(attempts.every((s) => s.opened === null), 'no attempt opened');
  }],

  ['an open resets the wait to 1 s', async (t) => {
    mockOpen = true;
    const before = (await sockets()).length;
    for (let i = 0; i < 30 && (await sockets()).length === before; i++) {
      await page.clock.runFor(1000);
      await settled();
    }
    await until(async () => (await indicator()).text === 'Live', 'Live again');
    const route = mocked[0];
    route.send('not json');
    route.send(JSON.stringify({ type: 'peers.status', data: { total: 5, established: 4, down: 1 }, time: '2026-01-01T01:00:00Z' }));
    await until(async () => (await page.locator('#stat-total').textContent()) === '5', 'peers.status applied');
    t.eq(await page.evaluate(() => ['stat-total', 'stat-up', 'stat-down'].map((id) => document.getElementById(id).textContent)),
      ['5', '4', '1'], 'stats after a message that did not parse');
    route.close();
    await until(async () => (await indicator()).text === 'Disconnected', 'Disconnected again');
    const count = (await sockets()).length;
    await page.clock.runFor(999);
    await settled();
    t.eq((await sockets()).length, count, 'no attempt before 1 s');
    await page.clock.runFor(1);
    await until(async () => (await sockets()).length === count + 1, 'the attempt after 1 s');
    checkGuard(t, guard, ALLOWED);
  }],
]);
