'use strict';

// The loader of the compiled add-on: which binary it takes, what it passes
// over, and the Error it throws when nothing loads.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { loadAddon, NAPI_VERSION } = require('../lib/load-addon.js');

const root = path.join(__dirname, '..');
const built = path.join(root, 'build', 'Release', 'etf_napi.node');
const prebuildDir = path.join('prebuilds', `${os.platform()}-${os.arch()}`);

// A package directory holding the given files: 'good' is a copy of the
// add-on built in this tree, 'bad' a file that is no shared object.
function packageWith(files) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'etf-napi-loader-'));
  for (const [name, kind] of Object.entries(files)) {
    fs.mkdirSync(path.join(dir, path.dirname(name)), { recursive: true });
    if (kind === 'good') fs.copyFileSync(built, path.join(dir, name));
    else fs.writeFileSync(path.join(dir, name), 'not a shared object');
  }
  return dir;
}

test('the first candidate that loads wins: a prebuild, then build/', async (t) => {
  const prebuild = path.join(prebuildDir, 'etf-napi.glibc.node');
  const release = path.join('build', 'Release', 'etf_napi.node');
  const cases = [
    ['a prebuild alone', { [prebuild]: 'good' }],
    ['a prebuild before a broken build', { [prebuild]: 'good', [release]: 'bad' }],
    ['a build alone', { [release]: 'good' }],
    ['a build after a prebuild that does not load', { [prebuild]: 'bad', [release]: 'good' }],
    ['an untagged prebuild', { [path.join(prebuildDir, 'etf-napi.node')]: 'good' }],
  ];
  for (const [name, files] of cases) {
    await t.test(name, () => {
      const dir = packageWith(files);
      try {
        const addon = loadAddon(dir);
        assert.deepEqual(Object.keys(addon), ['decode', 'unpack', 'encode', 'pack', 'terms']);
        assert.equal(addon.decode(addon.encode('x', { compress: true })), 'x');
      } finally {
        fs.rmSync(dir, { recursive: true, force: true });
      }
    });
  }
});

test('when nothing loads, the Error names the platform, the Node-API version and the fixes', async (t) => {
  const cases = [
    ['an empty package', {}, /Neither a prebuild .* fits nor a source build is in/],
    ['a prebuild for another libc', { [path.join(prebuildDir, 'etf-napi.musl.node')]: 'good' }, /Neither/],
    ['a prebuild for another platform', { ['prebuilds/aix-ppc64/etf-napi.node']: 'good' }, /Neither/],
    ['binaries that do not load', {
      [path.join(prebuildDir, 'etf-napi.glibc.node')]: 'bad',
      ['build/Release/etf_napi.node']: 'bad',
    }, /etf-napi\.glibc\.node did not load: .*\n.*etf_napi\.node did not load: /],
  ];
  for (const [name, files, detail] of cases) {
    await t.test(name, () => {
      const dir = packageWith(files);
      try {
        assert.throws(() => loadAddon(dir), (error) => {
          assert.equal(Object.getPrototypeOf(error), Error.prototype);
          const platform = `${os.platform()}-${os.arch()}`;
          for (const part of [platform, `Node-API ${NAPI_VERSION} needed`, 'npm rebuild etf-napi',
            'pnpm approve-builds', 'C++20 compiler', 'Python 3', detail]) {
            assert.match(error.message, part instanceof RegExp ? part : new RegExp(part.replace(/[+.]/g, '\\$&')));
          }
          return true;
        });
      } finally {
        fs.rmSync(dir, { recursive: true, force: true });
      }
    });
  }
});

test('the Node-API version the loader names is the one binding.gyp builds for', () => {
  const gyp = JSON.parse(fs.readFileSync(path.join(root, 'binding.gyp'), 'utf8'));
  assert.deepEqual(gyp.targets[0].defines, [`NAPI_VERSION=${NAPI_VERSION}`]);
});
