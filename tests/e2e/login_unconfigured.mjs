// The sign-in page of a daemon without an OAuth client id.
import { BASE, launch, openContext, checkGuard, screenshot, run } from './lib/harness.mjs';

const browser = await launch();

await run(browser, [
  ['the danger box names oauth client_id and no sign-in button is shown', async (t) => {
    const { context, guard } = await openContext(browser);
    const page = await context.newPage();
    await page.goto(BASE + '/');
    t.eq(new URL(page.url()).pathname, '/login', 'landed on');
    const box = page.locator('.alert-danger.login-unconfigured');
    t.ok(await box.isVisible(), 'danger box shown');
    const text = (await box.textContent()) || '';
    t.ok(text.includes('client_id') && text.includes('oauth'), `danger box names the key: ${text}`);
    t.eq(await page.locator('a[href="/oauth/start"]').count(), 0, 'no sign-in button');
    await screenshot(page, 'login-unconfigured');
    checkGuard(t, guard);
    await context.close();
  }],
]);
