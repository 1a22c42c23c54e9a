// For the scripts that run beside a central and edge pair: joining the
// pair's signed-in session, and asking the C++ driver to act on the edge.
import { BASE } from './harness.mjs';

export async function edgeRemoteJoin(context) {
  await context.addCookies([{ name: 'bgp_session', value: process.env.CVBGP_E2E_COOKIE || '', url: BASE }]);
}

let edgeRemoteAsked = 0;

// The driver reads "cvbgp-e2e <n>: <what>" lines on the output, in order.
export function edgeRemoteAsk(what) {
  edgeRemoteAsked++;
  console.log(`cvbgp-e2e ${edgeRemoteAsked}: ${what}`);
}
