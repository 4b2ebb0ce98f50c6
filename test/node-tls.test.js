'use strict';

// Distribution over TLS against `erl -proto_dist inet_tls`, both ways, and
// the certificates refused: signed by another CA, expired, or of another
// host. The keys and certificates are made here by openssl, in a
// temporary folder removed at the end.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { once } = require('node:events');

const { atom } = require('../lib/terms.js');
const { Cluster, missingErlang, distHost } = require('./helpers/erlang-cluster.js');
const { Certificates } = require('./helpers/tls-certificates.js');

function missingTls() {
  const erlang = missingErlang();
  if (erlang) return erlang;
  try {
    execFileSync('openssl', ['version'], { stdio: 'ignore' });
  } catch {
    return 'openssl is not on PATH';
  }
  try {
    execFileSync('erl', ['-noshell', '-eval', 'case code:which(ssl) of non_existing -> halt(1); _ -> halt(0) end'], { stdio: 'ignore' });
  } catch {
    return "Erlang's ssl application is not installed (on Debian: the package erlang-ssl)";
  }
  return null;
}

const skip = missingTls();
const COOKIE = `cookie_${process.pid}`;

describe('etf-napi/node over TLS', { skip: skip ?? false, timeout: 120000 }, () => {
  let dir;
  let certs;
  let cluster;
  let erl;
  let host;
  let good;

  const jsNode = (options = {}) => cluster.jsNode(options, 'tls');

  before(async () => {
    ({ host } = await distHost());
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'etf-napi-tls-'));
    certs = new Certificates(dir);
    certs.ca('ca');
    certs.ca('other_ca');
    const hosts = [host, '127.0.0.1', 'localhost'];
    good = certs.cert('js', 'ca', hosts);
    const erlFiles = certs.cert('erl', 'ca', hosts);
    certs.untrusted = certs.cert('stranger', 'other_ca', hosts);
    certs.expired = certs.cert('expired', 'ca', hosts, -1);
    certs.elsewhere = certs.cert('elsewhere', 'ca', ['elsewhere.example']);
    cluster = await Cluster.start({
      cookie: COOKIE,
      erlArgs: ['-proto_dist', 'inet_tls', '-ssl_dist_optfile', certs.optfile('erl.conf', erlFiles)],
    });
    ({ erl } = cluster);
  });

  after(async () => {
    await cluster?.stop();
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
  });

  it('connects to an inet_tls node and takes its connections', async () => {
    const js = await jsNode({ tls: good, listen: { host: '127.0.0.1' } });
    assert.deepEqual(await js.rpc(erl.name, 'erlang', 'node', []), atom(erl.name));
    const box = js.createMailbox('tls_inbox');
    await erl.eval('{tls_inbox, N} ! {over, tls}, ok.', { N: js.name });
    assert.deepEqual((await box.receive({ timeout: 5000 }))[1], atom('tls'));

    // Erlang connecting: net_adm:ping from a second JavaScript node, keys
    // given as PEM text rather than paths.
    const text = Object.fromEntries(Object.entries(good).map(([key, file]) => [key, fs.readFileSync(file, 'utf8')]));
    const listening = await jsNode({ tls: text, listen: { host: '127.0.0.1' } });
    const up = once(listening, 'nodeup', { signal: AbortSignal.timeout(10000) });
    assert.deepEqual(await erl.eval('net_adm:ping(N).', { N: listening.name }), atom('pong'));
    assert.deepEqual((await up)[0], atom(erl.name));
    assert.ok(listening.connections.get(erl.name).socket.encrypted);
  });

  it('refuses, saying TLS and why, a certificate of another CA, an expired one and one of another host', async () => {
    const cases = [
      { what: 'signed by another CA', tls: certs.untrusted, says: /TLS with .* failed: .*(unknown ca|self-signed|unable to verify|certificate)/i },
      { what: 'expired', tls: certs.expired, says: /TLS with .* failed: .*(expired|certificate)/i },
    ];
    for (const { what, tls, says } of cases) {
      // This node offering the certificate to Erlang, which refuses it.
      const js = await jsNode({ tls: { ...tls, ca: good.ca } });
      await assert.rejects(js.connect(erl.name), (err) => {
        assert.equal(err.code, 'ETLS', `${what}: ${err.message}`);
        assert.match(err.message, says, what);
        return true;
      });
      // The same certificate on a listening node: Erlang refuses it as a server's.
      const listening = await jsNode({ tls: { ...tls, ca: good.ca }, listen: { host: '127.0.0.1' } });
      const refused = once(listening, 'handshakeError', { signal: AbortSignal.timeout(10000) });
      assert.deepEqual(await erl.eval('net_adm:ping(N).', { N: listening.name }), atom('pang'));
      const [err] = await refused;
      assert.equal(err.code, 'ETLS', `${what}: ${err.message}`);
      assert.deepEqual(listening.nodes(), []);
    }

    // A listening node that trusts another CA than Erlang's.
    const distrustful = await jsNode({ tls: { ...good, ca: certs.untrusted.ca }, listen: { host: '127.0.0.1' } });
    const refused = once(distrustful, 'handshakeError', { signal: AbortSignal.timeout(10000) });
    assert.deepEqual(await erl.eval('net_adm:ping(N).', { N: distrustful.name }), atom('pang'));
    const [err] = await refused;
    assert.equal(err.code, 'ETLS');
    // Erlang, asked for a certificate of a CA it has none of, hangs up.
    assert.match(err.message, /TLS with a connecting node failed: .*certificate/i);

    // Erlang's certificate is for other hosts than the one this node asks for.
    const wrongName = await jsNode({ tls: { ...good, servername: 'elsewhere.example' } });
    await assert.rejects(wrongName.connect(erl.name), (err) => err.code === 'ETLS' && /elsewhere\.example|altnames|Hostname/i.test(err.message));
    // No verification (verify_none): any certificate passes this side.
    const trusting = await jsNode({ tls: { ...good, servername: 'elsewhere.example', verify: false } });
    assert.deepEqual(await trusting.rpc(erl.name, 'erlang', 'node', []), atom(erl.name));
  });

  it('refuses TLS options it cannot use, before starting', async () => {
    const cases = [
      [{ cert: good.cert, ca: good.ca }, /key and a cert/],
      [{ key: good.key, cert: good.cert }, /tls.ca/],
      [{ ...good, verify: 'yes' }, /verify/],
      [{ ...good, key: path.join(dir, 'none.key') }, /tls.key/],
    ];
    for (const [tls, says] of cases) await assert.rejects(jsNode({ tls }), { code: 'EINVAL', message: says });
  });
});
