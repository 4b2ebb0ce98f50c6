'use strict';

// The loader of the compiled add-on: which binary it takes (a source build
// in src/build/, then the platform package), what it passes over, and the
// Error it throws when nothing loads.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { loadAddon, candidates, linuxLibc, platformPackage, sourceBuildCommand, NAPI_VERSION } =
  require('../lib/load-addon.js');

const root = path.join(__dirname, '..');
// The add-on this tree loads: its build, or in a packed copy its platform
// package's binary.
const built = candidates(root).find(({ file }) => {
  if (!file) return false;
  try {
    require(file);
    return true;
  } catch {
    return false;
  }
}).file;

const PACKAGE = '@etf-napi/test-platform';
const BUILD = path.join('src', 'build', 'Release', 'etf_napi.node');
const PACKAGED = path.join('node_modules', ...PACKAGE.split('/'), 'etf_napi.node');

// A package directory holding the given files: 'good' is a copy of the
// add-on of this tree, 'bad' a file that is no shared object. The platform
// package is found in its node_modules, as the package manager puts it.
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

// Loads the add-on of `dir` as the loader does, with this test's package
// name, and tells which file it took.
function loadFrom(dir) {
  const before = new Set(Object.keys(require.cache));
  const addon = loadAddon(dir, { packageName: PACKAGE });
  const taken = Object.keys(require.cache).find((file) => !before.has(file) && file.startsWith(fs.realpathSync(dir)));
  return { addon, taken };
}

test('the first candidate that loads wins: a source build, then the platform package', async (t) => {
  const cases = [
    ['the platform package alone', { [PACKAGED]: 'good' }, PACKAGED],
    ['a source build alone', { [BUILD]: 'good' }, BUILD],
    ['a source build before the platform package', { [BUILD]: 'good', [PACKAGED]: 'good' }, BUILD],
    ['the platform package after a source build that does not load', { [BUILD]: 'bad', [PACKAGED]: 'good' }, PACKAGED],
    ['a Debug build', { [path.join('src', 'build', 'Debug', 'etf_napi.node')]: 'good' }, path.join('src', 'build', 'Debug', 'etf_napi.node')],
  ];
  for (const [name, files, expected] of cases) {
    await t.test(name, () => {
      const dir = packageWith(files);
      try {
        const { addon, taken } = loadFrom(dir);
        assert.deepEqual(Object.keys(addon), ['decode', 'unpack', 'encode', 'pack', 'terms', 'errors']);
        assert.equal(addon.decode(addon.encode('x', { compress: true })), 'x');
        // Node.js keeps one module per file; the copy is another file.
        if (taken !== undefined) assert.equal(taken, path.join(fs.realpathSync(dir), expected));
      } finally {
        remove(dir);
      }
    });
  }
});

test('when nothing loads, the Error names the platform, each binary tried and why, and the source build', async (t) => {
  const cases = [
    ['an empty package', {}, [/src.build.Release.etf_napi\.node: not built/, new RegExp(`${PACKAGE}: not installed`)]],
    ['a platform package for another platform', { [path.join('node_modules', '@etf-napi', 'aix-ppc64', 'etf_napi.node')]: 'good' },
      [new RegExp(`${PACKAGE}: not installed`)]],
    ['binaries that do not load', { [BUILD]: 'bad', [PACKAGED]: 'bad' },
      [/src.build.Release.etf_napi\.node: did not load: /, new RegExp(`${PACKAGE} \\(.*etf_napi\\.node\\): did not load: `)]],
  ];
  for (const [name, files, details] of cases) {
    await t.test(name, () => {
      const dir = packageWith(files);
      try {
        assert.throws(() => loadAddon(dir, { packageName: PACKAGE }), (error) => {
          assert.equal(Object.getPrototypeOf(error), Error.prototype);
          const platform = `${os.platform()}-${os.arch()}`;
          for (const part of [platform, `Node-API ${NAPI_VERSION} needed`, `${PACKAGE} by its os, cpu and libc`,
            '--omit=optional', 'C++20 compiler', 'Python 3']) {
            assert.ok(error.message.includes(part), `${part} in ${error.message}`);
          }
          assert.ok(error.message.includes(`\n  ${sourceBuildCommand(dir)}\n`), error.message);
          for (const detail of details) assert.match(error.message, detail);
          return true;
        });
      } finally {
        remove(dir);
      }
    });
  }
});

test('the Node-API version the loader names is the one binding.gyp builds for', () => {
  const gyp = JSON.parse(fs.readFileSync(path.join(root, 'src', 'binding.gyp'), 'utf8'));
  assert.deepEqual(gyp.targets[0].defines, [`NAPI_VERSION=${NAPI_VERSION}`]);
});

test('the platform package of each system', () => {
  const cases = [
    [['linux', 'x64', 'glibc'], '@etf-napi/linux-x64-gnu'],
    [['linux', 'x64', 'musl'], '@etf-napi/linux-x64-musl'],
    [['linux', 'arm64', 'glibc'], '@etf-napi/linux-arm64-gnu'],
    [['linux', 'arm64', 'musl'], '@etf-napi/linux-arm64-musl'],
    [['darwin', 'arm64', undefined], '@etf-napi/darwin-arm64'],
    [['win32', 'x64', undefined], '@etf-napi/win32-x64'],
  ];
  for (const [system, expected] of cases) assert.equal(platformPackage(...system), expected, system.join(' '));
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
