// For the scripts that run beside a central and edge pair: joining the
// pair's signed-in session (the driver acts on the edge through askDriver).
import { BASE } from './harness.mjs';

export async function edgeRemoteJoin(context) {
  await context.addCookies([{ name: 'bgp_session', value: process.env.CVBGP_E2E_COOKIE || '', url: BASE }]);
}
