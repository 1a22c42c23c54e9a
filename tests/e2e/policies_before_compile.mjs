// The policy page of a daemon that has not compiled its rules yet: the
// compile-status area stays empty.
import { signedInPage, BASE, checkGuard, until, run } from './lib/harness.mjs';

const { browser, context, guard, page } = await signedInPage();

await run(browser, [
  ['nothing shows before the first compile', async (t) => {
    const statusRequests = [];
    page.on('response', (res) => {
      if (new URL(res.url()).pathname === '/api/policies/compile-status') statusRequests.push(res.status());
    });
    await page.goto(BASE + '/policies');
    await until(async () => !(await page.locator('#policy-rules').textContent()).includes('Loading...'), 'the load');
    t.eq(statusRequests, [200], 'the status was asked');
    const s = await page.evaluate(() => API.get('/policies/compile-status'));
    t.ok(!(Date.parse(s.applied_at) > 0), `not compiled yet: ${JSON.stringify(s)}`);
    t.eq(await page.locator('#compile-status').innerHTML(), '', 'compile-status area');
    checkGuard(t, guard);
  }],
]);
