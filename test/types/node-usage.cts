// Compiled with tsc --noEmit as CommonJS: `require` gives the exports
// object, whose classes are types too.
import node = require('etf-napi/node');
import terms = require('etf-napi/terms');

async function service(): Promise<void> {
  const local: node.LocalNode = await node.startNode({ name: 'js', cookie: 'secret', listen: true });
  const box: node.Mailbox = local.createMailbox('service');
  for await (const message of box) {
    if (message instanceof node.Call) message.reply(terms.tuple(terms.atom('ok'), 1));
  }
  const err = new Error('x');
  if (err instanceof node.NodeError) {
    const code: node.NodeErrorCode = err.code;
    void code;
  }
  // @ts-expect-error a cookie is required
  await node.startNode({ name: 'js' });
  await local.close();
}

void service;
