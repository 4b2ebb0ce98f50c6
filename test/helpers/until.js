'use strict';

// Resolves with the first true value of `check()` (a value or a promise of
// one), polling; rejects, naming `what`, after `timeout` ms.
const POLL_INTERVAL = 10;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function until(check, what, timeout = 5000) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(POLL_INTERVAL);
  }
}

module.exports = { until };
