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
  const secure = await node.startNode({ name: 'tls', cookie: 'c', tls: { key: 'k.pem', cert: 'c.pem', ca: ['ca.pem'] }, highWaterMark: 1 << 20 });
  const inbox = secure.createMailbox(null, { maxBytes: 1 << 16 });
  const writable: boolean = inbox.send(terms.tuple(terms.atom('sink'), terms.atom('erl@host')), 1);
  if (!writable) await new Promise<void>((resolve) => secure.once('drain', (peer: terms.Atom) => resolve(void peer)));
  const next = await inbox.receive();
  if (next instanceof node.MessageError) void next.bytes.length;
  secure.serve('Elixir.Greeter', {
    hello: (name: string, context: node.ServeContext) => (context.signal.aborted ? null : `hello ${name}`),
    fail: () => {
      throw new node.ErlangThrow(terms.atom('nope'));
    },
  });
  const worker = secure.createMailbox('worker', { trapExits: false });
  const room = secure.pg();
  room.join('room', worker);
  room.on('join', (group, pids) => void [group, pids.length]);
  const members: terms.Pid[] = room.getMembers('room');
  void members;
  secure.send({ global: 'registry' }, 1);
  const found: terms.Pid | null = await secure.whereisGlobal('registry');
  void found;
  // @ts-expect-error verify is a boolean
  await node.startNode({ name: 'js', cookie: 'c', tls: { key: 'k', cert: 'c', verify: 'yes' } });
  await local.close();
}

void service;
