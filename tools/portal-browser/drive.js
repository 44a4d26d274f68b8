// Drives a headless browser over its DevTools port through a list of steps
// and prints one JSON line per step's result:
//   node drive.js PORT STEPS.json
// Steps: {"go": url} loads a page; {"eval": expr} evaluates in the page;
// {"until": expr, "timeout": ms} waits for expr to be true; {"wait": ms}.
'use strict';
const CDP = require('chrome-remote-interface');
const fs = require('fs');

const port = Number(process.argv[2]);
const steps = JSON.parse(fs.readFileSync(process.argv[3], 'utf8'));
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

async function value(Runtime, expression) {
  const r = await Runtime.evaluate({ expression, returnByValue: true, awaitPromise: true });
  if (r.exceptionDetails) return { error: r.exceptionDetails.text + ' ' + JSON.stringify(r.exceptionDetails.exception || {}) };
  return { value: r.result.value };
}

(async () => {
  const client = await CDP({ host: '127.0.0.1', port });
  const { Page, Runtime } = client;
  await Page.enable();
  await Runtime.enable();
  Runtime.exceptionThrown((e) => console.log(JSON.stringify({ pageError: e.exceptionDetails.text })));
  for (const step of steps) {
    if (step.go) {
      const loaded = Page.loadEventFired();
      await Page.navigate({ url: step.go });
      await loaded;
      console.log(JSON.stringify({ go: step.go }));
    } else if (step.eval) {
      console.log(JSON.stringify(Object.assign({ eval: step.eval }, await value(Runtime, step.eval))));
    } else if (step.until) {
      const end = Date.now() + (step.timeout || 5000);
      let last = {};
      while (Date.now() < end) {
        try {
          last = await value(Runtime, step.until);
        } catch (e) {
          last = { error: String(e) };
        }
        if (last.value) break;
        await sleep(50);
      }
      console.log(JSON.stringify(Object.assign({ until: step.until }, last)));
    } else if (step.wait) {
      await sleep(step.wait);
    }
  }
  await client.close();
})().catch((e) => {
  console.log(JSON.stringify({ failed: String(e) }));
  process.exit(1);
});
