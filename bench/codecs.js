'use strict';

// The codecs under comparison, each reduced to decode(bytes) -> value and
// encode(value) -> bytes.  Shared by bench/run.js and bench/workers.js.
//
//   etf-napi          this add-on: decode(buf) / encode(value), no options.
//                     `--addon PATH` loads another build (a .node file, or
//                     a directory with an index.js) under the same name.
//   etf-napi terms    the same add-on's exact mode, decode only:
//                     decode(buf, { terms: true, binaries: 'buffer' }). Its
//                     values are Atoms, Tuples, Maps, Floats and Buffers, so
//                     the checks compare them through exactToPlain (below)
//                     with the corpus value.
//   etf-napi terms-only  the same with binaries as strings:
//                     decode(buf, { terms: true }).
//   etf-napi pooled   encode(value, { pooled: true }), encode only: an output
//                     below 4 KiB is a slice of Node.js's shared slab, as
//                     msgpackr's pack gives a view of a buffer it reuses.
//   JSON              JSON.parse(buf.toString()) / Buffer.from(JSON.stringify(v))
//   msgpackr          one `new Packr({ useRecords: false })`, then
//                     packr.unpack(buf) / packr.pack(value).  useRecords:false
//                     is standard MessagePack (no record extension), and with
//                     it mapsAsObjects defaults to true, so maps decode to
//                     plain objects.  Everything else is left at its default:
//                     doubles as float 64 (no useFloat32), no bundleStrings,
//                     no moreTypes / structuredClone; the native string
//                     accelerator (msgpackr-extract) is used when present.
//                     pack() returns a view of msgpackr's reused buffer, as
//                     its API does by default.
//   msgpackr copy     packr.pack(value) copied into a Buffer of its own
//                     (Buffer.allocUnsafeSlow), encode only: what encode
//                     returns without options, so etf-napi's pair.
//   @msgpack/msgpack  the module-level decode(buf) / encode(value) with
//                     default options (useBigInt64: false, so int 64 / uint
//                     64 decode to Numbers).

const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');

const ROOT = path.join(__dirname, '..');

function pkgVersion(name) {
  try {
    const p = path.join(ROOT, 'node_modules', ...name.split('/'), 'package.json');
    return JSON.parse(fs.readFileSync(p, 'utf8')).version;
  } catch {
    return null;
  }
}

function loadAddon(addonPath) {
  const target = addonPath ? path.resolve(addonPath) : ROOT;
  const mod = require(target);
  for (const f of ['decode', 'encode']) {
    if (typeof mod[f] !== 'function') throw new Error(`${target} does not export ${f}()`);
  }
  let file = target;
  if (!addonPath) {
    // The binary the loader takes first, for the record.
    const first = require('../lib/load-addon.js').candidates(ROOT).find((candidate) => !candidate.missing);
    if (first !== undefined) file = first.file;
  }
  let info = { path: file };
  try {
    const st = fs.statSync(file);
    if (st.isFile()) {
      info = {
        path: file,
        bytes: st.size,
        mtime: st.mtime.toISOString(),
        sha256: crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex'),
      };
    }
  } catch {
    /* a path without stat: leave it */
  }
  return { mod, info };
}

// The plain value of an exact-mode value, as plain decode gives it: Atoms
// their names, Tuples arrays, Maps objects, Floats numbers, Buffers their
// UTF-8 text. (The corpus holds no atoms but true, false and nil.)
function exactToPlain(v) {
  if (typeof v !== 'object' || v === null) return v;
  if (Buffer.isBuffer(v)) return v.toString('utf8');
  if (Array.isArray(v)) return Array.from(v, exactToPlain);
  if (v instanceof Map) {
    const o = {};
    for (const [k, x] of v) o[String(exactToPlain(k))] = exactToPlain(x);
    return o;
  }
  const name = v.constructor && v.constructor.name;
  if (name === 'Float') return v.value;
  if (name === 'Atom') return v.name;
  return v;
}

const EXACT = { terms: true, binaries: 'buffer' };
const POOLED = { pooled: true };
const EXACT_STRINGS = { terms: true };

// Returns { codecs: [{ name, decode, encode, version, options }], addon,
// baseline }.  opts.baseline (a path) adds a second build of the add-on as
// the codec "etf-napi@baseline", timed in the same rounds as the others.
function loadCodecs(opts = {}) {
  const { mod: etf, info } = loadAddon(opts.addon);
  let base = null;
  if (opts.baseline) base = loadAddon(opts.baseline);
  const { Packr, isNativeAccelerationEnabled } = require('msgpackr');
  const packr = new Packr({ useRecords: false });
  const mp = require('@msgpack/msgpack');

  const codecs = [
    {
      name: 'etf-napi',
      version: opts.addon ? null : JSON.parse(fs.readFileSync(path.join(ROOT, 'package.json'), 'utf8')).version,
      options: `${opts.addon ? `${info.path}; ` : ''}decode(buf) / encode(value), no options`,
      decode: (b) => etf.decode(b),
      encode: (v) => etf.encode(v),
    },
    {
      name: 'etf-napi terms',
      version: null,
      options: `${opts.addon ? `${info.path}; ` : ''}decode(buf, { terms: true, binaries: 'buffer' }), decode only`,
      decodeOnly: true,
      toPlain: exactToPlain,
      decode: (b) => etf.decode(b, EXACT),
      encode: (v) => etf.encode(v),
    },
    {
      name: 'etf-napi terms-only',
      version: null,
      options: `${opts.addon ? `${info.path}; ` : ''}decode(buf, { terms: true }), decode only`,
      decodeOnly: true,
      toPlain: exactToPlain,
      decode: (b) => etf.decode(b, EXACT_STRINGS),
      encode: (v) => etf.encode(v),
    },
    {
      name: 'etf-napi pooled',
      version: null,
      options: `${opts.addon ? `${info.path}; ` : ''}encode(value, { pooled: true }), encode only`,
      encodeOnly: true,
      decode: (b) => etf.decode(b),
      encode: (v) => etf.encode(v, POOLED),
    },
    {
      name: 'JSON',
      version: `node ${process.version}`,
      options: 'JSON.parse(buf.toString()) / Buffer.from(JSON.stringify(value))',
      decode: (b) => JSON.parse(b.toString()),
      encode: (v) => Buffer.from(JSON.stringify(v)),
    },
    {
      name: 'msgpackr',
      version: pkgVersion('msgpackr'),
      options: `new Packr({ useRecords: false }); packr.unpack / packr.pack; native acceleration ${
        isNativeAccelerationEnabled ? 'on' : 'off'
      }`,
      decode: (b) => packr.unpack(b),
      encode: (v) => packr.pack(v),
    },
    {
      name: 'msgpackr copy',
      version: null,
      options: 'packr.pack(value) copied into Buffer.allocUnsafeSlow(length), encode only',
      encodeOnly: true,
      decode: (b) => packr.unpack(b),
      encode: (v) => {
        const view = packr.pack(v);
        const own = Buffer.allocUnsafeSlow(view.length);
        own.set(view);
        return own;
      },
    },
    {
      name: '@msgpack/msgpack',
      version: pkgVersion('@msgpack/msgpack'),
      options: 'decode(buf) / encode(value), default options',
      decode: (b) => mp.decode(b),
      encode: (v) => mp.encode(v),
    },
  ];
  if (base) {
    const b = base.mod;
    // The baseline's exact modes too, after the others of etf-napi, each
    // compared with its own mode of the build under test.
    codecs.splice(3, 0, {
      name: 'etf-napi terms@baseline',
      version: null,
      options: `${base.info.path}; decode(buf, { terms: true, binaries: 'buffer' }), decode only`,
      decodeOnly: true,
      toPlain: exactToPlain,
      decode: (x) => b.decode(x, EXACT),
      encode: (v) => b.encode(v),
    }, {
      name: 'etf-napi terms-only@baseline',
      version: null,
      options: `${base.info.path}; decode(buf, { terms: true }), decode only`,
      decodeOnly: true,
      toPlain: exactToPlain,
      decode: (x) => b.decode(x, EXACT_STRINGS),
      encode: (v) => b.encode(v),
    });
    codecs.splice(codecs.findIndex((c) => c.name === 'etf-napi pooled') + 1, 0, {
      name: 'etf-napi pooled@baseline',
      version: null,
      options: `${base.info.path}; encode(value, { pooled: true }), encode only`,
      encodeOnly: true,
      decode: (x) => b.decode(x),
      encode: (v) => b.encode(v, POOLED),
    });
    codecs.splice(1, 0, {
      name: 'etf-napi@baseline',
      version: null,
      options: `${base.info.path}; decode(buf) / encode(value), no options`,
      decode: (x) => b.decode(x),
      encode: (v) => b.encode(v),
    });
  }
  let chosen = codecs;
  if (opts.codecs && opts.codecs.length) {
    chosen = opts.codecs.map((n) => {
      const c = codecs.find((x) => x.name.toLowerCase() === n.toLowerCase());
      if (!c) throw new Error(`unknown codec "${n}" (have: ${codecs.map((x) => x.name).join(', ')})`);
      return c;
    });
    // Each codec of etf-napi chosen brings its baseline along.
    if (base) {
      chosen = chosen.flatMap((c) => {
        const twin = codecs.find((x) => x.name === `${c.name}@baseline`);
        return twin && !chosen.includes(twin) ? [c, twin] : [c];
      });
    }
  }
  return { codecs: chosen, addon: info, baseline: base ? base.info : null, etf };
}

// The bytes each codec decodes in the benchmark: the Erlang-written fixture
// for etf-napi, the codec's own encoding of the corpus value for the others.
function fixturePath(workload) {
  return path.join(__dirname, 'fixtures', `${workload}.etf`);
}

module.exports = { loadCodecs, fixturePath };
