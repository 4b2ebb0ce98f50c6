'use strict';

// What the decoder keeps from one call to the next, each in a process of its
// own so that it starts empty: the map keys (kept_keys.h): keys kept, keys
// past a full table, the same texts in Latin-1 and UTF-8 forms, and a decode
// started from a setter while the outer one keeps keys too; the names of
// the exact mode's atoms, kept in the same table; and the tape a large term
// leaves for the next ones, Buffers' bytes in it included, and from which
// the builder builds small terms straight after the read.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const addon = JSON.stringify(path.join(__dirname, '..'));

test('kept keys give the same values as keys made in the call', () => {
  const script = `
    const assert = require('node:assert/strict');
    const { encode, decode } = require(${addon});
    const objectOf = (keys, base) => Object.fromEntries(keys.map((k, i) => [k, base + i]));
    const names = (from, to) => Array.from({ length: to - from }, (_, i) => 'k' + (from + i));
    // Filling the table over several calls, then past it, then the first
    // ones again: every call gives its own value.
    for (const [from, to] of [[0, 3000], [2000, 5000], [4000, 9000], [0, 100], [8900, 9000]]) {
      const value = [objectOf(names(from, to), from), { [names(from, from + 1)[0]]: 'again' }];
      assert.deepStrictEqual(decode(encode(value)), value);
    }
    // Maps of one size with their keys in another order, or other keys, than
    // the map before (each map's keys are first checked against the last
    // map of its size).
    const sameSize = [{ a: 1, b: 2 }, { b: 3, a: 4 }, { a: 5, c: 6 }, { a: 7, b: 8 }, { ab: 9, b: 10 }];
    for (let round = 0; round < 2; round++) assert.deepStrictEqual(decode(encode(sameSize)), sameSize);
    // An atom key (Latin-1 and UTF-8 forms) and a binary key of one text.
    const atomLatin1 = Buffer.from([131, 116, 0, 0, 0, 1, 100, 0, 2, 0x63, 0xe9, 97, 1]);
    const atomUtf8 = Buffer.from([131, 116, 0, 0, 0, 1, 119, 3, 0x63, 0xc3, 0xa9, 97, 2]);
    const binary = Buffer.from([131, 116, 0, 0, 0, 1, 109, 0, 0, 0, 3, 0x63, 0xc3, 0xa9, 97, 3]);
    for (let round = 0; round < 2; round++) {
      assert.deepStrictEqual(decode(atomLatin1), { 'cé': 1 });
      assert.deepStrictEqual(decode(atomUtf8), { 'cé': 2 });
      assert.deepStrictEqual(decode(binary), { 'cé': 3 });
    }
    // A decode from a setter on Array.prototype, during the outer build,
    // keeping keys of its own.
    let inner;
    Object.defineProperty(Array.prototype, '1', {
      configurable: true,
      set(v) { inner = decode(encode({ fresh1: 1, fresh2: [2], k1: 3 })); },
    });
    const outer = decode(encode([{ outerKey: 1 }, { outerKey2: 2 }]));
    delete Array.prototype[1];
    assert.deepStrictEqual(inner, { fresh1: 1, fresh2: [2], k1: 3 });
    assert.deepStrictEqual(outer[0], { outerKey: 1 });
    assert.deepStrictEqual(decode(encode({ outerKey2: 5, fresh2: 6 })), { outerKey2: 5, fresh2: 6 });
    console.log('ok');
  `;
  const r = spawnSync(process.execPath, ['-e', script], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  assert.equal(r.stdout.trim(), 'ok');
});

test('a tape kept after a large term serves the next terms, nested decodes included', () => {
  const script = `
    const assert = require('node:assert/strict');
    const { encode, decode } = require(${addon});
    const numbers = (n, base) => Array.from({ length: n }, (_, i) => base + i * 0.5);
    const rows = (n) => Array.from({ length: n }, (_, i) => ({ id: i, name: 'r' + i, ok: i % 2 === 0 }));
    for (const value of [numbers(100000, 1), rows(30000), numbers(10, 7), numbers(200000, 3), rows(5)]) {
      assert.deepStrictEqual(decode(encode(value)), value);
    }
    // A decode from a setter while the outer term is built from a kept tape.
    let inner;
    Object.defineProperty(Array.prototype, '3', {
      configurable: true,
      set(v) { if (inner === undefined) { inner = []; inner = decode(encode(numbers(50000, 9))); } },
    });
    const outer = decode(encode([[1, 2, 3, 4, 5], ...rows(20000)]));
    delete Array.prototype[3];
    const expected = numbers(50000, 9);
    delete expected[3]; // stored through the setter, which keeps nothing
    assert.deepStrictEqual(inner, expected);
    assert.deepStrictEqual(outer[1], { id: 0, name: 'r0', ok: true });
    assert.deepStrictEqual(decode(encode(rows(40000))), rows(40000));
    // Binaries as Buffers, whose bytes travel in the numbers' lane: terms
    // of a small lane and of large ones in turn, and a nested decode (from
    // a setter) of a large one amid the Buffers of an outer small one.
    const asBuffers = { terms: true, binaries: 'buffer' };
    const texts = (n, tag) => Array.from({ length: n }, (_, i) => tag + i + 'x'.repeat(i % 40));
    const buffersOf = (strings) => decode(encode(strings), asBuffers);
    const asText = (buffers) => buffers.map((b) => b.toString());
    for (const n of [10, 30000, 3, 100000, 12]) assert.deepStrictEqual(asText(buffersOf(texts(n, 'b'))), texts(n, 'b'));
    let innerBuffers;
    Object.defineProperty(Array.prototype, '4', {
      configurable: true,
      set(v) { if (innerBuffers === undefined) { innerBuffers = []; innerBuffers = buffersOf(texts(30000, 'in')); } },
    });
    const outerBuffers = buffersOf(texts(12, 'out'));
    delete Array.prototype[4];
    // Each stored through the setter at 4, which keeps nothing.
    for (const [got, expected] of [[innerBuffers, texts(30000, 'in')], [outerBuffers, texts(12, 'out')]]) {
      delete expected[4];
      assert.deepStrictEqual(asText(got), expected);
    }
    // The same while the outer term, of numbers and a few strings, is built
    // from the lent tape by decode's JavaScript after the read; each term,
    // large or not, after the tape grew.
    for (const first of [numbers(3, 1), numbers(100000, 1)]) {
      assert.deepStrictEqual(decode(encode(first)), first);
      let innerLent;
      let setting = false;
      Object.defineProperty(Array.prototype, '2', {
        configurable: true,
        set(v) {
          if (setting) return;
          setting = true;
          innerLent = decode(encode([[70, 'in', 72, 73], 'side']));
          setting = false;
        },
      });
      const outerLent = decode(encode([[1, 'out', 3, 4], ['er', 6, 7, 8]]));
      delete Array.prototype[2];
      // eslint-disable-next-line no-sparse-arrays
      assert.deepStrictEqual(outerLent, [[1, 'out', , 4], ['er', 6, , 8]]);
      // eslint-disable-next-line no-sparse-arrays
      assert.deepStrictEqual(innerLent, [[70, 'in', , 73], 'side']);
      assert.deepStrictEqual(decode(encode([9, ['x'.repeat(70)]])), [9, ['x'.repeat(70)]]);
    }
    console.log('ok');
  `;
  const r = spawnSync(process.execPath, ['-e', script], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  assert.equal(r.stdout.trim(), 'ok');
});

test('lanes kept past 16 MB serve the next large terms and are given back at the next small one', () => {
  const script = `
    const assert = require('node:assert/strict');
    const { encode, decode } = require(${addon});
    // Each lane past 16 MB in turn: numbers (a run of 2,200,000 floats),
    // operations (2,200,000 empty lists).
    const floats = (n) => Array.from({ length: n }, (_, i) => i + 0.5);
    const lists = (n) => Array.from({ length: n }, () => []);
    const small = [{ id: 1, name: 'a', ok: true }, [1.5, 'b']];
    const large = [encode(floats(2.2e6)), encode(lists(2.2e6))];
    // Every term encoded first: the encoder's own room, given back at its
    // next small output, does not count in the decoder's.
    const smallBytes = encode(small);
    const outerBytes = encode([[0.5, 'x'], 2]);
    encode(0);
    // (The memory of an ArrayBuffer collected is released by the next
    // collection.)
    const held = () => {
      gc();
      gc();
      return process.memoryUsage().arrayBuffers;
    };
    for (let round = 0; round < 2; round++) {
      for (const bytes of large) assert.equal(decode(bytes).length, 2.2e6);
      assert.deepStrictEqual(decode(large[0])[12345], 12345.5);
      const before = held();
      // A small term, then one built by a setter's decode while the outer
      // one is built from the lanes just made small again.
      assert.deepStrictEqual(decode(smallBytes), small);
      let inner;
      Object.defineProperty(Array.prototype, '1', {
        configurable: true,
        set(v) { if (inner === undefined) { inner = []; inner = decode(smallBytes); } },
      });
      const outer = decode(outerBytes);
      delete Array.prototype[1];
      // Each element 1 stored through the setter, which keeps nothing.
      // eslint-disable-next-line no-sparse-arrays
      assert.deepStrictEqual(inner, [small[0], ,]);
      // eslint-disable-next-line no-sparse-arrays
      assert.deepStrictEqual(outer, [[0.5, ,], ,]);
      const after = held();
      assert.ok(before - after > 48 * 2 ** 20, \`the large lanes are let go (\${before} bytes, then \${after})\`);
    }
    console.log('ok');
  `;
  const r = spawnSync(process.execPath, ['--expose-gc', '-e', script], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  assert.equal(r.stdout.trim(), 'ok');
});

test('small terms built straight after the read use the tape as it is now', () => {
  // Each large term before a small one grows the tape: its operations past
  // the first tape (kept) with its numbers beyond what is kept (copied), and
  // the other way round.
  const script = `
    const assert = require('node:assert/strict');
    const { encode, decode } = require(${addon});
    const numbers = (n, base) => Array.from({ length: n }, (_, i) => base + i * 0.5);
    const small = [[1, 2, 3, 4], { a: 5, b: ['six'] }, 7.5, 'a'.repeat(100)];
    const large = [
      [numbers(1100000, 1), ...Array.from({ length: 20000 }, (_, i) => ({ i }))],
      Array.from({ length: 1100000 }, () => [true]),
      numbers(100000, 2),
    ];
    // Short binaries as Buffers: their bytes are in the numbers' lane.
    const texts = ['ab', 'cd', 'é'];
    const asBuffers = (bytes) => decode(bytes, { terms: true, binaries: 'buffer' });
    const checkSmall = () => {
      assert.deepStrictEqual(decode(encode(small)), small);
      assert.deepStrictEqual(asBuffers(encode(texts)), texts.map((t) => Buffer.from(t)));
    };
    checkSmall();
    for (const value of large) {
      assert.deepStrictEqual(decode(encode(value)), value);
      for (let i = 0; i < 2; i++) checkSmall();
    }
    console.log('ok');
  `;
  const r = spawnSync(process.execPath, ['-e', script], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  assert.equal(r.stdout.trim(), 'ok');
});

test('the exact mode keeps the names of atoms as it keeps keys, each kept name one atom', () => {
  const script = `
    const assert = require('node:assert/strict');
    const { encode, decode } = require(${addon});
    const { atom, tuple } = require(${JSON.stringify(path.join(__dirname, '..', 'lib', 'terms.js'))});
    const exact = { terms: true };
    const again = (value) => {
      const bytes = encode(value, { maxDepth: 1000 });
      for (let round = 0; round < 2; round++) assert.deepStrictEqual(decode(bytes, exact), value);
    };
    // Atoms as keys and as values, interned: the objects atom() gives.
    const reply = tuple(atom('ok'), new Map([[atom('id'), 1], [atom('tags'), [atom('a'), atom('ok')]]]));
    again(reply);
    const [ok, fields] = decode(encode(reply), exact);
    assert.equal(ok, atom('ok'));
    assert.equal([...fields.keys()][1], atom('tags'));
    // An atom and a binary of one text stay apart, and the plain mapping
    // still names the property.
    const both = new Map([[atom('ok'), 1], ['ok', 2], [atom('k'), 'k']]);
    again(both);
    assert.deepStrictEqual(decode(encode(both)), { ok: 2, k: 'k' });
    // The Latin-1 and UTF-8 forms of one name: one atom, as a key too.
    const latin1 = Buffer.from([131, 116, 0, 0, 0, 1, 115, 2, 0x63, 0xe9, 115, 2, 0x63, 0xe9]);
    const utf8 = Buffer.from([131, 116, 0, 0, 0, 1, 119, 3, 0x63, 0xc3, 0xa9, 119, 3, 0x63, 0xc3, 0xa9]);
    for (let round = 0; round < 2; round++) {
      for (const bytes of [latin1, utf8]) {
        const [[k, v]] = decode(bytes, exact);
        assert.ok(k === atom('cé') && v === atom('cé'));
      }
    }
    // Deeper than the recursive walk goes, atom keys at every level.
    let deep = atom('leaf');
    for (let i = 0; i < 300; i++) deep = new Map([[atom('k' + (i % 3)), deep]]);
    again(deep);
    // Past a full table of kept texts, atoms are made in their call.
    for (const [from, to] of [[0, 3000], [2000, 5000], [0, 100], [4900, 5000]]) {
      again(Array.from({ length: to - from }, (_, i) => new Map([[atom('a' + (from + i)), atom('v' + (from + i))]])));
    }
    console.log('ok');
  `;
  const r = spawnSync(process.execPath, ['-e', script], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  assert.equal(r.stdout.trim(), 'ok');
});

test('a term built straight after the read leaves none of its values behind', () => {
  const script = `
    require('node:v8').setFlagsFromString('--expose-gc');
    const gc = require('node:vm').runInNewContext('gc');
    const { encode, decode } = require(${addon});
    let collected = false;
    const registry = new FinalizationRegistry(() => { collected = true; });
    decode(encode([1]));
    (() => {
      // A binary too long for the numbers' lane: a Buffer made while reading.
      const value = decode(encode([1, Buffer.alloc(2000, 7)]), { terms: true, binaries: 'buffer' });
      registry.register(value[1], '');
    })();
    (async () => {
      for (let i = 0; i < 20 && !collected; i++) {
        gc();
        await new Promise((resolve) => setTimeout(resolve, 10));
      }
      console.log(collected);
    })();
  `;
  const r = spawnSync(process.execPath, ['-e', script], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  assert.equal(r.stdout.trim(), 'true');
});

// Maps of more than four kept keys are made by a function of their key set,
// kept between calls (up to 2,048 key sets), with no code of its own where
// the host forbids making code from text.
test('maps made whole by their key set give the values a map stored pair by pair gives', () => {
  const script = `
    const assert = require('node:assert/strict');
    const { encode, decode } = require(${addon});
    const shape = (o) => ({ proto: Object.getPrototypeOf(o), own: Reflect.ownKeys(o), d: Object.getOwnPropertyDescriptors(o) });
    const same = (got, want) => {
      assert.deepStrictEqual(got, want);
      assert.deepStrictEqual(shape(got), shape(want));
    };
    // Maps within maps, deeper than the values' first stack holds: it grows
    // while values wait on it.
    let deep = { end: true };
    for (let i = 0; i < 80; i++) deep = { a: i, b: 'x' + i, c: [i], d: null, e: deep, f: i * 2 };
    for (let round = 0; round < 2; round++) assert.deepStrictEqual(decode(encode(deep)), deep);
    // Keys no literal may be written with as they are, "__proto__" among
    // them, index keys, and values of every kind, nested maps included.
    const odd = ['a"b', 'c\\\\d', 'e\\nf', '\\u2028', '\${x}', '}); throw 1; ({', '0', '7'];
    const rows = Array.from({ length: 3 }, (_, i) => Object.fromEntries(odd.map((k, j) => [k, j === 3 ? { ...Object.fromEntries(odd.slice(0, 5).map((kk) => [kk, i])) } : [k, i, null]])));
    const withProto = JSON.parse('{"__proto__": 1, "p": 2, "q": 3, "r": 4, "s": 5}');
    for (let round = 0; round < 3; round++) {
      same(decode(encode(rows)), rows);
      const got = decode(encode(withProto));
      same(got, withProto);
      assert.equal(Object.getPrototypeOf(got), Object.prototype);
    }
    // A map whose later key is not a kept one (too long to keep): the pairs
    // before it, then the rest.
    const long = 'k'.repeat(100);
    const mixed = { a: 1, b: 2, c: 3, d: 4, [long]: 5, e: [6] };
    for (let round = 0; round < 2; round++) same(decode(encode(mixed)), mixed);
    // More key sets than are kept: orders of 5 of 8 keys.
    const names = ['k0', 'k1', 'k2', 'k3', 'k4', 'k5', 'k6', 'k7'];
    const sets = [];
    const pick = (chosen) => {
      if (chosen.length === 5) { sets.push(chosen); return; }
      for (const n of names) if (!chosen.includes(n)) pick([...chosen, n]);
    };
    pick([]);
    assert.ok(sets.length > 2048);
    for (let round = 0; round < 2; round++) {
      for (let i = 0; i < sets.length; i += 97) {
        const batch = sets.slice(i, i + 97).map((keys, j) => Object.fromEntries(keys.map((k, v) => [k, v + j])));
        same(decode(encode(batch)), batch);
      }
    }
    // A setter on Object.prototype for one of the keys: the pair is defined,
    // as the pairs stored one by one are, and the setter never runs.
    let protoSetter = 0;
    Object.defineProperty(Object.prototype, 'q', { configurable: true, set(v) { protoSetter++; } });
    const withSetter = decode(encode(JSON.parse('{"p": 1, "q": 2, "r": 3, "s": 4, "t": 5}')));
    delete Object.prototype.q;
    assert.equal(protoSetter, 0);
    assert.deepStrictEqual(Object.getOwnPropertyDescriptor(withSetter, 'q'), { value: 2, writable: true, enumerable: true, configurable: true });
    // Setters on Array.prototype run for the arrays built, as ever, and not
    // for the builder's own stack; a decode started from one meanwhile.
    const ran = { count: 0 };
    let inner;
    const innerBytes = encode(rows[1]);
    const outerBytes = encode({ a: 1, b: 2, c: 3, d: 4, e: 'x', f: [5, 6, 7] });
    for (let i = 0; i < 8; i++) {
      Object.defineProperty(Array.prototype, i, {
        configurable: true,
        set(v) { ran.count++; if (i === 2 && inner === undefined) { inner = 0; inner = decode(innerBytes); } },
      });
    }
    const outer = decode(outerBytes);
    for (let i = 0; i < 8; i++) delete Array.prototype[i];
    // The three elements of f, each through its setter (and so dropped).
    assert.equal(ran.count >= 3, true);
    same({ ...outer, f: undefined }, { a: 1, b: 2, c: 3, d: 4, e: 'x', f: undefined });
    assert.equal(outer.f.length, 3);
    assert.deepStrictEqual(Object.keys(inner), Object.keys(rows[1]));
    assert.deepStrictEqual(inner[odd[0]].length, 3);
    console.log('ok');
  `;
  for (const flags of [[], ['--disallow-code-generation-from-strings']]) {
    const r = spawnSync(process.execPath, [...flags, '-e', script], { encoding: 'utf8' });
    assert.equal(r.status, 0, r.stderr);
    assert.equal(r.stdout.trim(), 'ok', flags.join(' '));
  }
});

test('the keys of a map made whole stay keys whatever a program did to JSON before the add-on loaded', () => {
  const script = `
    JSON.stringify = (s) => '"' + s + '"';
    const assert = require('node:assert/strict');
    const { encode, decode } = require(${addon});
    const key = 'a": (globalThis.pwned = "yes"), "b';
    const value = { [key]: 1, p: 2, q: 3, r: 4, s: 5 };
    for (let round = 0; round < 2; round++) assert.deepStrictEqual(decode(encode(value)), value);
    assert.equal(globalThis.pwned, undefined);
    console.log('ok');
  `;
  const r = spawnSync(process.execPath, ['-e', script], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  assert.equal(r.stdout.trim(), 'ok');
});
