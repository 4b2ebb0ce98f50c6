// Compiled with tsc --noEmit as an ES module: the declarations of
// etf-napi/node accept ordinary use and refuse what the module refuses.
import node, { startNode, Call, NodeError, type LocalNode, type Mailbox, type NodeErrorCode } from 'etf-napi/node';
import { atom, tuple, type Pid, type Reference } from 'etf-napi/terms';
import type { Equal } from './equal.js';

const local: LocalNode = await startNode({
  name: 'js@localhost',
  cookie: 'secret',
  epmdPort: 4369,
  listen: { host: '127.0.0.1', port: 0 },
  netTicktime: 10,
  decode: { binaries: 'buffer' },
});
const box: Mailbox = local.createMailbox();
const pid: Pid = box.pid;
box.send(tuple(atom('server'), atom('erl@localhost')), tuple(pid, 'hello'));
box.send(['server', 'erl@localhost'], 1);
const ref: Reference = box.monitor(['server', 'erl@localhost']);
box.demonitor(ref);
box.link(pid);
box.unlink(pid);
const next: unknown = await box.receive({ timeout: 1000 });
if (next instanceof Call) next.reply(atom('ok'));
box.close('shutdown');

const reply: unknown = await local.call(['server', 'erl@localhost'], atom('ping'), { timeout: Infinity });
const result: unknown = await local.rpc('erl@localhost', 'erlang', 'node', []);
const pong: 'pong' | 'pang' = await local.ping('erl@localhost');
local.cast(['server', 'erl@localhost'], atom('go'));
local.on('nodedown', (who, reason) => {
  const name: string = who.name;
  const code: NodeErrorCode = reason.code;
  void [name, code];
});
const same: Equal<typeof node.startNode, typeof startNode> = true;
const isError: boolean = new Error('x') instanceof NodeError;

// @ts-expect-error only hidden nodes
await startNode({ name: 'js', cookie: 'c', hidden: false });
// @ts-expect-error a function is not a message
local.send('name', () => 1);
// @ts-expect-error rpc arguments are an array
await local.rpc('erl@localhost', 'erlang', 'node', 1);

void [reply, result, pong, same, isError];
await local.close();
