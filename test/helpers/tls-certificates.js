'use strict';

// Keys and certificates for the distribution tests and benchmark over
// TLS, made with openssl in a folder of the caller's (never committed).

const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

// A CA and certificates it signs, made with openssl in `dir`.
class Certificates {
  constructor(dir) {
    this.dir = dir;
  }

  #openssl(...args) {
    execFileSync('openssl', args, { cwd: this.dir, stdio: ['ignore', 'ignore', 'pipe'] });
  }

  file(name) {
    return path.join(this.dir, name);
  }

  ca(name) {
    this.#openssl('req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-keyout', `${name}.key`, '-out', `${name}.pem`, '-days', '2', '-subj', `/CN=${name}`);
    return name;
  }

  // A certificate for the host names given, signed by `ca`, valid for
  // `days` (a negative number: expired).
  cert(name, ca, hosts, days = 2) {
    this.#openssl('req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-keyout', `${name}.key`, '-out', `${name}.csr`, '-subj', `/CN=${name}`);
    fs.writeFileSync(this.file(`${name}.ext`), `subjectAltName=${hosts.map((h) => (/^[\d.]+$/.test(h) ? `IP:${h}` : `DNS:${h}`)).join(',')}\n`);
    this.#openssl('x509', '-req', '-in', `${name}.csr`, '-CA', `${ca}.pem`, '-CAkey', `${ca}.key`, '-CAcreateserial', '-out', `${name}.pem`, '-days', String(days), '-extfile', `${name}.ext`);
    return { key: this.file(`${name}.key`), cert: this.file(`${name}.pem`), ca: this.file(`${ca}.pem`) };
  }

  // The -ssl_dist_optfile of an Erlang node using `files`.
  optfile(name, files) {
    const options = `[{certfile, "${files.cert}"}, {keyfile, "${files.key}"}, {cacertfile, "${files.ca}"}, {verify, verify_peer}]`;
    const text = `[{server, [{fail_if_no_peer_cert, true} | ${options}]}, {client, ${options}}].\n`;
    fs.writeFileSync(this.file(name), text);
    return this.file(name);
  }
}

module.exports = { Certificates };
