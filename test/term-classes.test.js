'use strict';

// The term classes the add-on compiles (src/napi/terms.js), on their own:
// interning, freezing, the trap-free brand checks, and what tuples make.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const { loadAddonJs, protocol } = require('./helpers/addon-js');

const terms = loadAddonJs('src/napi/terms.js')(protocol, loadAddonJs('src/napi/faults.js')());
const { Atom, Tuple, Pid, Port, Reference, ExportFun, ImproperList, Float } = terms;

test('atoms are interned and frozen', () => {
  const ok = terms.atom('ok');
  assert.equal(terms.atom('ok'), ok);
  assert.equal(new Atom('ok'), ok);
  assert.notEqual(terms.atom('OK'), ok);
  assert.ok(Object.isFrozen(ok));
  assert.equal(ok.name, 'ok');
  assert.equal(`${ok}`, 'ok');
  assert.throws(() => { ok.name = 'error'; }, TypeError);
});

test('atom names: a string of at most 255 characters', () => {
  const cases = [
    ['255 ASCII characters', 'a'.repeat(255), true],
    ['255 astral characters (510 UTF-16 units)', '😀'.repeat(255), true],
    ['256 characters', 'a'.repeat(256), false],
    ['256 astral characters', '😀'.repeat(256), false],
    ['the empty name', '', true],
  ];
  for (const [name, text, ok] of cases) {
    if (ok) assert.equal(terms.atom(text).name, text, name);
    else assert.throws(() => terms.atom(text), { name: 'RangeError' }, name);
  }
  for (const bad of [undefined, 1, Symbol('s'), { name: 'x' }]) {
    assert.throws(() => terms.atom(bad), { name: 'TypeError' });
  }
});

test('an atom nobody holds is let go, and a new one made for its name', () => {
  // In a child process with --expose-gc, so the collection is the test's own.
  const script = `
    const { loadAddonJs, protocol } = require(${JSON.stringify(require.resolve('./helpers/addon-js'))});
    const terms = loadAddonJs('src/napi/terms.js')(protocol, loadAddonJs('src/napi/faults.js')());
    let weak = new WeakRef(terms.atom('transient'));
    setTimeout(() => {
      gc();
      setTimeout(() => {
        gc();
        process.stdout.write(String(weak.deref() === undefined) + ' ' + terms.atom('transient').name);
      }, 10);
    }, 10);`;
  const r = spawnSync(process.execPath, ['--expose-gc', '-e', script], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  assert.equal(r.stdout, 'true transient');
});

test('brand checks run no trap and see through nothing', () => {
  const traps = [];
  const handler = new Proxy({}, { get: (_, trap) => { traps.push(trap); return undefined; } });
  const samples = [
    [terms.atom('a'), 1],
    [new Pid('n@h', 1, 2, 3), 2],
    [new Port('n@h', 1, 3), 3],
    [new Reference('n@h', 3, [1, 2, 3]), 4],
    [new ExportFun('lists', 'map', 2), 5],
    [new ImproperList([1], 2), 6],
    [new Float(1), 7],
  ];
  for (const [value, kind] of samples) {
    assert.equal(terms.kindOf(value), kind);
    assert.equal(terms.kindOf(new Proxy(value, handler)), 0);
  }
  for (const other of [null, undefined, 1, 'a', {}, [], () => 1, terms.tuple(1)]) {
    assert.equal(terms.kindOf(other), 0);
  }
  const t = terms.tuple(1, 2);
  assert.equal(terms.isTuple(t), true);
  assert.equal(terms.isTuple(new Proxy(t, handler)), false);
  assert.equal(terms.isTuple([1, 2]), false);
  assert.equal(terms.isTuple(null), false);
  assert.deepEqual(traps, []);
});

test('tuples are arrays; the arrays they make are plain', () => {
  const t = terms.tuple('ok', 5);
  assert.ok(Array.isArray(t));
  assert.ok(t instanceof Tuple);
  assert.deepEqual([...t], ['ok', 5]);
  assert.equal(terms.tuple(7).length, 1); // not an array of length 7
  assert.equal(terms.tuple().length, 0);
  const mapped = t.map((x) => x);
  assert.equal(Object.getPrototypeOf(mapped), Array.prototype);
  assert.equal(terms.isTuple(t.slice()), false);
});

test('floats and improper lists check their arguments', () => {
  assert.equal(new Float(2) + 1, 3);
  assert.ok(Object.isFrozen(new Float(-0)));
  assert.ok(Object.is(new Float(-0).value, -0));
  assert.throws(() => new Float('1'), TypeError);
  assert.throws(() => new ImproperList('ab', 1), TypeError);
});
