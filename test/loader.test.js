'use strict';

// The loader of the compiled add-on: which binary it takes, what it passes
// over, and the Error it throws when nothing loads.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { loadAddon, candidates, findPrebuild, linuxLibc, NAPI_VERSION } = require('../lib/load-addon.js');

const root = path.join(__dirname, '..');
// The add-on this tree loads: its build, or in a packed copy its prebuild.
const built = candidates(root).find((file) => {
  try {
    require(file);
    return true;
  } catch {
    return false;
  }
});
const prebuildDir = path.join('prebuilds', `${os.platform()}-${os.arch()}`);
// The prebuild's name here, and one for the other C library (Linux only).
const libc = os.platform() === 'linux' ? linuxLibc() : undefined;
const ownTag = libc ? `etf-napi.${libc}.node` : 'etf-napi.node';
const otherTag = libc === 'musl' ? 'etf-napi.glibc.node' : 'etf-napi.musl.node';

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

// Windows keeps a loaded add-on's file until the process ends, so there a
// folder that held one stays behind in the temporary folder.
function remove(dir) {
  try {
    fs.rmSync(dir, { recursive: true, force: true });
  } catch (error) {
    if (os.platform() !== 'win32' || error.code !== 'EPERM') throw error;
  }
}

test('the first candidate that loads wins: a prebuild, then build/', async (t) => {
  const prebuild = path.join(prebuildDir, ownTag);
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
        assert.deepEqual(Object.keys(addon), ['decode', 'unpack', 'encode', 'pack', 'terms', 'errors']);
        assert.equal(addon.decode(addon.encode('x', { compress: true })), 'x');
      } finally {
        remove(dir);
      }
    });
  }
});

test('when nothing loads, the Error names the platform, the Node-API version and the fixes', async (t) => {
  const cases = [
    ['an empty package', {}, /Neither a prebuild .* fits nor a source build is in/],
    ...(libc ? [['a prebuild for another libc', { [path.join(prebuildDir, otherTag)]: 'good' }, /Neither/]] : []),
    ['a prebuild for another platform', { ['prebuilds/aix-ppc64/etf-napi.node']: 'good' }, /Neither/],
    ['binaries that do not load', {
      [path.join(prebuildDir, ownTag)]: 'bad',
      ['build/Release/etf_napi.node']: 'bad',
    }, new RegExp(`${ownTag.replace(/\./g, '\\.')} did not load: .*\n.*etf_napi\.node did not load: `)],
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
        remove(dir);
      }
    });
  }
});

test('the Node-API version the loader names is the one binding.gyp builds for', () => {
  const gyp = JSON.parse(fs.readFileSync(path.join(root, 'binding.gyp'), 'utf8'));
  assert.deepEqual(gyp.targets[0].defines, [`NAPI_VERSION=${NAPI_VERSION}`]);
});

test('the C library: glibc where the report gives its version, musl where it gives none', () => {
  const report = (header) => () => header;
  const refused = () => {
    throw new Error('no permission');
  };
  const cases = [
    ['Node.js on glibc', report({ glibcVersionRuntime: '2.36' }), false, 'glibc'],
    ['Node.js or Bun on musl, without /etc/alpine-release', report({}), false, 'musl'],
    ['on Alpine', report({}), true, 'musl'],
    ['no report: Alpine by its marker file', refused, true, 'musl'],
    ['no report and no marker file', refused, false, 'glibc'],
    ['a report without a header', () => undefined, false, 'glibc'],
  ];
  for (const [name, getReport, alpine, expected] of cases) {
    assert.equal(linuxLibc(getReport, () => alpine), expected, name);
  }
});

test('the prebuild of the C library found, whatever node-gyp-build would guess', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'etf-napi-loader-'));
  try {
    const prebuilds = path.join(dir, 'prebuilds', 'linux-x64');
    fs.mkdirSync(prebuilds, { recursive: true });
    for (const file of ['etf-napi.glibc.node', 'etf-napi.musl.node']) fs.writeFileSync(path.join(prebuilds, file), '');
    assert.equal(findPrebuild(dir, 'linux', 'x64', 'musl'), path.join(prebuilds, 'etf-napi.musl.node'));
    assert.equal(findPrebuild(dir, 'linux', 'x64', 'glibc'), path.join(prebuilds, 'etf-napi.glibc.node'));
    assert.equal(findPrebuild(dir, 'linux', 'arm64', 'musl'), undefined);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
