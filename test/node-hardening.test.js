'use strict';

// etf-napi/node facing peers that are slow, hostile or gone, beside a real
// Erlang node: the handshake's refusals, the bounds on frames and inflated
// terms, messages the decode options cannot give, a third node's pids in
// signals, the connect deadline, close() with silent sockets and EPMD going
// away.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const net = require('node:net');
const zlib = require('node:zlib');
const { once } = require('node:events');

const { MessageError } = require('../lib/node.js');
const { atom, tuple, Pid, ImproperList } = require('../lib/terms.js');
const epmd = require('../lib/node/epmd.js');
const handshake = require('../lib/node/handshake.js');
const { OWN_FLAGS } = require('../lib/node/flags.js');
const { encode } = require('../index.js');
const { Cluster, Epmd, missingErlang } = require('./helpers/erlang-cluster.js');

const skip = missingErlang();
const COOKIE = `cookie_${process.pid}`;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const nextEvent = (emitter, event, timeout = 10000) => once(emitter, event, { signal: AbortSignal.timeout(timeout) });

// The bytes of handshake messages, each after a 2-byte length.
function framed(...bodies) {
  return Buffer.concat(
    bodies.map((body) => {
      const length = Buffer.alloc(2);
      length.writeUInt16BE(body.length);
      return Buffer.concat([length, body]);
    }),
  );
}

function nameMessage(nameBytes) {
  const body = Buffer.alloc(15 + nameBytes.length);
  body[0] = 0x4e;
  body.writeBigUInt64BE(OWN_FLAGS, 1);
  body.writeUInt32BE(1, 9);
  body.writeUInt16BE(nameBytes.length, 13);
  nameBytes.copy(body, 15);
  return body;
}

// Sends `bytes` to the port and gives what came back until the socket closed.
async function exchange(port, bytes, onData) {
  const socket = net.connect({ host: '127.0.0.1', port });
  socket.on('error', () => {});
  await once(socket, 'connect');
  const chunks = [];
  socket.on('data', (chunk) => {
    chunks.push(chunk);
    if (onData) onData(Buffer.concat(chunks), socket);
  });
  socket.write(bytes);
  await once(socket, 'close', { signal: AbortSignal.timeout(10000) });
  return Buffer.concat(chunks);
}

describe('etf-napi/node with hostile and slow peers', { skip: skip ?? false, timeout: 120000 }, () => {
  let cluster;
  let erl;
  let host;

  const pass = (...parts) => Buffer.concat([Buffer.from([112]), ...parts]);

  before(async () => {
    cluster = await Cluster.start({ cookie: COOKIE, netTicktime: 2 });
    ({ erl, host } = cluster);
  });

  after(async () => {
    await cluster?.stop();
  });

  describe('the handshake', () => {
    it('keeps the connection of a node whose name a client without the cookie claims', async () => {
      const js = await cluster.jsNode({ listen: { host: '127.0.0.1' } });
      assert.deepEqual(await erl.eval('net_adm:ping(N).', { N: js.name }), atom('pong'));
      const refused = nextEvent(js, 'handshakeError');
      const socket = net.connect({ host: '127.0.0.1', port: js.port });
      await once(socket, 'connect');
      socket.on('error', () => {});
      await assert.rejects(
        handshake.initiate({ socket, name: erl.name, cookie: 'not-the-cookie', flags: OWN_FLAGS, creation: 9, peer: js.name.name, timeout: 5000 }),
        { code: 'ECOOKIE' },
      );
      socket.destroy();
      assert.equal((await refused)[0].code, 'ECOOKIE');
      assert.deepEqual(js.nodes(), [atom(erl.name)]);
      assert.deepEqual(await js.rpc(erl.name, 'erlang', 'node', []), atom(erl.name));
    });

    it('refuses bad names and trailing bytes without ending the process', async () => {
      const js = await cluster.jsNode({ listen: { host: '127.0.0.1' } });
      const name = (text) => nameMessage(Buffer.from(text, 'utf8'));
      const cases = [
        { what: 'a name of 300 characters', bytes: framed(name(`${'a'.repeat(290)}@${host}`)), says: /more than 255 characters/ },
        { what: 'a name without @', bytes: framed(name('nohost')), says: /not name@host/ },
        { what: 'a name of two @', bytes: framed(name(`a@b@${host}`)), says: /not name@host/ },
        { what: 'a name that is not UTF-8', bytes: framed(nameMessage(Buffer.from([0x61, 0xff, 0x40, 0x68]))), says: /not valid UTF-8/ },
        { what: 'bytes after the name message', bytes: Buffer.concat([framed(name(`x@${host}`)), Buffer.from([0, 1, 0])]), says: /bytes after its name message/ },
        { what: 'a name message longer than its name', bytes: framed(Buffer.concat([name(`x@${host}`), Buffer.from([0])])), says: /malformed name message/ },
        // The node's own name: not_allowed, as to a node it does not allow.
        { what: "the node's own name", bytes: framed(name(js.name.name)), says: /not allowed/, status: 'not_allowed' },
      ];
      for (const { what, bytes, says, status } of cases) {
        const refused = nextEvent(js, 'handshakeError');
        const answer = await exchange(js.port, bytes);
        const [err] = await refused;
        assert.match(err.message, says, what);
        if (status) assert.equal(answer.subarray(3).toString('latin1'), status, what);
        else assert.equal(answer.length, 0, `${what}: closed without a word`);
      }

      // Bytes after the challenge reply: the node answers no acknowledgement.
      const refused = nextEvent(js, 'handshakeError');
      let sent = false;
      const answer = await exchange(js.port, framed(name(`late_${process.pid}@${host}`)), (got, socket) => {
        // The status ('sok') and the challenge: a reply of the right digest
        // with a byte after it.
        if (sent || got.length < 5 + 2 + 19) return;
        sent = true;
        const challenge = got.subarray(5 + 2);
        const reply = Buffer.alloc(21);
        reply[0] = 0x72;
        handshake.digest(COOKIE, challenge.readUInt32BE(9)).copy(reply, 5);
        socket.write(Buffer.concat([framed(reply), Buffer.from([7])]));
      });
      assert.match((await refused)[0].message, /bytes after its challenge reply/);
      assert.equal(answer.toString('latin1', 2, 5), 'sok');
      assert.ok(!answer.includes(Buffer.from([0, 17, 0x61])), 'no acknowledgement');
      assert.deepEqual(js.nodes(), []);
    });

    it('closes a connection whose signals name the pids of another node', async () => {
      const js = await cluster.jsNode({ listen: { host: '127.0.0.1' } });
      const box = js.createMailbox('target');
      const other = new Pid(`third@${host}`, 1, 0, 1);
      const cases = [
        { what: 'LINK', control: tuple(1, other, box.pid) },
        { what: 'EXIT', control: tuple(3, other, box.pid, atom('boom')) },
        { what: 'MONITOR_P', control: tuple(19, other, box.pid, js._newRef()) },
      ];
      for (const { what, control } of cases) {
        const down = nextEvent(js, 'nodedown', 5000);
        const { socket } = await cluster.fakePeer(js, [pass(encode(control))]);
        const [, reason] = await down;
        assert.equal(reason.code, 'EPROTO', what);
        assert.match(reason.message, new RegExp(`a ${what} signal from <third@.*, a process of another node`), what);
        socket.destroy();
      }
      assert.equal(box.closed, false);
      assert.equal(box.crossings.size, 0, 'no connection keeps a link or monitor of it');
    });
  });

  describe('bounds', () => {
    it('closes a connection on a frame beyond maxFrame or a term inflating beyond maxInflated, before gathering it', async () => {
      const js = await cluster.jsNode({ listen: { host: '127.0.0.1' }, maxFrame: 4096 });
      const box = js.createMailbox('x');
      const send = (body) => pass(encode(tuple(6, new Pid('fake@host', 1, 0, 1), atom(''), atom('x'))), body);
      const huge = Buffer.alloc(4);
      huge.writeUInt32BE(0xfffffff0);
      // A term declaring 512 MiB whose stream holds a few bytes.
      const bomb = Buffer.concat([Buffer.from([131, 80, 0x20, 0, 0, 0]), zlib.deflateSync(Buffer.alloc(1000))]);
      const cases = [
        { what: 'a length of 0xFFFFFFF0 alone', raw: huge, says: /a frame of 4294967280 bytes, more than maxFrame \(4096\)/ },
        { what: 'a frame of 5000 bytes', frame: send(encode(Buffer.alloc(5000))), says: /more than maxFrame/ },
        { what: 'a message that inflates to 512 MiB', frame: send(bomb), says: /inflates to 536870912 bytes, more than maxInflated \(4096\)/ },
      ];
      for (const { what, raw, frame, says } of cases) {
        const down = nextEvent(js, 'nodedown', 5000);
        const { socket } = await cluster.fakePeer(js, frame ? [frame] : []);
        if (raw) socket.write(raw);
        const [, reason] = await down;
        assert.equal(reason.code, 'ETOOLARGE', what);
        assert.match(reason.message, says, what);
        socket.destroy();
      }
      assert.equal(box.size, 0);
      // From Erlang itself: a binary too long for the frame.
      const down = nextEvent(js, 'nodedown', 5000);
      await erl.eval('{x, N} ! binary:copy(<<1>>, 8192), ok.', { N: js.name });
      assert.equal((await down)[1].code, 'ETOOLARGE');
    });

    it('gives a message the decode options cannot give as a MessageError, the connection and its links up', async () => {
      const js = await cluster.jsNode({ decode: { terms: false } });
      const box = js.createMailbox();
      const linked = await erl.eval('spawn(fun() -> receive {send, To} -> To ! [1 | 2], To ! after_it, receive R -> exit(R) end end end).');
      box.link(linked);
      const downs = [];
      js.on('nodedown', (node) => downs.push(node));
      await sleep(50);
      box.send(linked, tuple(atom('send'), box.pid));
      const error = await box.receive({ timeout: 5000 });
      assert.ok(error instanceof MessageError);
      assert.deepEqual(error.bytes, encode(new ImproperList([1], 2)));
      assert.match(error.message, /Invalid tail|improper/i);
      assert.equal(await box.receive({ timeout: 5000 }), 'after_it');
      box.send(linked, 'bye');
      const exit = await box.receive({ timeout: 5000 });
      assert.deepEqual([exit[0], exit[2]], ['EXIT', 'bye']);
      assert.deepEqual(downs, []);
      assert.deepEqual(js.nodes(), [atom(erl.name)]);
    });
  });

  describe('life of the node', () => {
    it('gives up a connect at one deadline over all its steps', async () => {
      // An EPMD that answers after 400 ms, with the port of a node that
      // never answers the handshake: 600 ms in all, not 600 each.
      const silent = net.createServer((socket) => socket.on('error', () => {}));
      await new Promise((resolve) => silent.listen(0, '127.0.0.1', resolve));
      const fakeEpmd = net.createServer((socket) => {
        socket.on('error', () => {});
        socket.once('data', () =>
          setTimeout(() => {
            const reply = Buffer.from([119, 0, 0, 0, 72, 0, 0, 6, 0, 5, 0, 1, 0x73, 0, 0]);
            reply.writeUInt16BE(silent.address().port, 2);
            socket.end(reply);
          }, 400),
        );
      });
      await new Promise((resolve) => fakeEpmd.listen(0, '127.0.0.1', resolve));
      try {
        const js = await cluster.jsNode({ epmdPort: fakeEpmd.address().port, connectTimeout: 600 });
        const start = Date.now();
        await assert.rejects(js.connect(`s@${host}`), { code: 'ETIMEDOUT' });
        const elapsed = Date.now() - start;
        assert.ok(elapsed >= 550 && elapsed < 950, `rejected after ${elapsed} ms`);
      } finally {
        silent.close();
        fakeEpmd.close();
      }
    });

    it('closes within a second beside silent sockets, half-made handshakes and live connections', async () => {
      const js = await cluster.jsNode({ listen: { host: '127.0.0.1' } });
      assert.deepEqual(await erl.eval('net_adm:ping(N).', { N: js.name }), atom('pong'));
      const sockets = [];
      for (let i = 0; i < 5; i++) {
        const socket = net.connect({ host: '127.0.0.1', port: js.port });
        socket.on('error', () => {});
        sockets.push(socket);
        await once(socket, 'connect');
      }
      // One that has sent half a name message.
      sockets[0].write(Buffer.from([0, 40, 0x4e, 0]));
      await sleep(50);
      const start = Date.now();
      await js.close();
      const elapsed = Date.now() - start;
      assert.ok(elapsed < 1000, `close took ${elapsed} ms`);
      for (const socket of sockets) socket.destroy();
    });

    it('says when EPMD is lost and registers again when it is back', async () => {
      const own = await Epmd.start();
      try {
        const js = await cluster.jsNode({ epmdPort: own.port, listen: { host: '127.0.0.1' } });
        const lost = nextEvent(js, 'epmdDown', 5000);
        await own.stop();
        const [err] = await lost;
        assert.equal(err.code, 'EEPMD');
        assert.match(err.message, /cannot find it/);
        const back = nextEvent(js, 'epmdUp', 10000);
        const again = await Epmd.start({ port: own.port });
        await back;
        const [alive] = js.name.name.split('@');
        const { port } = await epmd.lookupPort({ host: '127.0.0.1', port: again.port, alive, node: js.name.name, timeout: 5000 });
        assert.equal(port, js.port);
        await js.close();
        await again.stop();
      } finally {
        await own.stop();
      }
    });
  });
});

