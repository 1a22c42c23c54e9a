// The sign-in page: the guard's redirect, escaped query texts, the stand-in
// sign-in landing on the dashboard, and the logout.
import { BASE, launch, openContext, checkGuard, signIn, screenshot, run } from './lib/harness.mjs';

const browser = await launch();

await run(browser, [
  ['a guarded page without a session goes to /login', async (t) => {
    const { context, guard } = await openContext(browser);
    const page = await context.newPage();
    await page.goto(BASE + '/');
    t.eq(new URL(page.url()).pathname, '/login', 'landed on');
    t.eq(await page.title(), 'CV BGP Tool - Login', 'title');
    t.ok(await page.locator('a[href="/oauth/start"]').isVisible(), 'sign-in button shown');
    t.eq(await page.locator('.login-unconfigured').count(), 0, 'no unconfigured box');
    t.eq(await page.locator('.login-error').count(), 0, 'no error box without error');
    t.eq(await page.locator('.login-message').count(), 0, 'no message box without msg');
    t.eq(await page.locator('link[rel="icon"]').getAttribute('href'), '/static/img/favicon.svg', 'embedded icon');
    await screenshot(page, 'login');
    t.ok(!guard.responses.some((r) => r.url.endsWith('/favicon.ico')), 'no /favicon.ico asked');
    checkGuard(t, guard);
    await context.close();
  }],

  ['error and msg are shown as text, never run', async (t) => {
    const { context, guard } = await openContext(browser);
    const page = await context.newPage();
    const error = '<script>window.__x=1</script>';
    const msg = '<b>m</b>';
    const res = await page.goto(`${BASE}/login?error=${encodeURIComponent(error)}&msg=${encodeURIComponent(msg)}`);
    t.ok((res.headers()['content-security-policy'] || '').includes("frame-ancestors 'none'"), 'CSP on the sign-in page');
    t.eq(await page.locator('.login-error').textContent(), error, 'error box text');
    t.eq(await page.locator('.login-message').textContent(), msg, 'message box text');
    t.eq(await page.locator('.login-message b').count(), 0, 'no element made from msg');
    t.eq(await page.evaluate(() => typeof window.__x), 'undefined', 'window.__x');
    await screenshot(page, 'login-error');
    checkGuard(t, guard);
    await context.close();
  }],

  ['the stand-in sign-in lands on the dashboard; logout goes back to /login', async (t) => {
    const { context, guard } = await openContext(browser, { allowStandin: true });
    const page = await context.newPage();
    await page.goto(BASE + '/login');
    await page.click('a[href="/oauth/start"]');
    await page.waitForURL((u) => u.origin === new URL(BASE).origin && u.pathname === '/');
    t.eq(await page.title(), 'cv-bgp Dashboard', 'title after sign-in');
    const session = (await context.cookies()).find((c) => c.name === 'bgp_session');
    t.ok(session && session.value, 'a session cookie');
    // A WebSocket still opening when the session ends is refused, and the browser logs that.
    await page.waitForSelector('.ws-dot.connected');
    await page.click('a.nav-item[href="/auth/logout"]');
    await page.waitForURL((u) => u.pathname === '/login');
    t.eq(await page.title(), 'CV BGP Tool - Login', 'title after logout');
    await page.goto(BASE + '/peers');
    t.eq(new URL(page.url()).pathname, '/login', 'the session is gone');
    // The cookie put back, as whoever copied it would: ended on the server too.
    await context.addCookies([session]);
    await page.goto(BASE + '/peers');
    t.eq(new URL(page.url()).pathname, '/login', 'the old cookie opens no page');
    t.eq((await context.request.get(BASE + '/api/status')).status(), 401, 'nor the API');
    checkGuard(t, guard);
    await context.close();
  }],

  ['a signed-in browser keeps its session across pages', async (t) => {
    const { context, guard } = await openContext(browser, { allowStandin: true });
    const page = await context.newPage();
    await signIn(page);
    await page.goto(BASE + '/peers');
    t.eq(await page.title(), 'Peer Management - CV BGP Tool', 'peers page title');
    checkGuard(t, guard);
    await context.close();
  }],
]);
