'use strict';

// Finds and loads the compiled add-on of a package directory: a prebuilt
// binary from prebuilds/ first, then one that a source build left in build/.
// A candidate that exists but does not load (a prebuild for a newer glibc, a
// build for another Node.js) is passed over for the next; when none loads,
// the Error says what this platform needs and how to get it.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const nodeGypBuild = require('node-gyp-build');

// The Node-API version the add-on is built for: NAPI_VERSION in binding.gyp.
const NAPI_VERSION = 8;
const ADDON_FILE = 'etf_napi.node';

function readdir(dir) {
  try {
    return fs.readdirSync(dir);
  } catch {
    return [];
  }
}

// The prebuild that fits this process, chosen as node-gyp-build chooses one:
// prebuilds/<platform>-<arch>/<tags>.node, tags such as node.napi.glibc.
function findPrebuild(root, platform, arch) {
  const tuple = readdir(path.join(root, 'prebuilds'))
    .map(nodeGypBuild.parseTuple)
    .filter(nodeGypBuild.matchTuple(platform, arch))
    .sort(nodeGypBuild.compareTuples)[0];
  if (!tuple) return undefined;
  const dir = path.join(root, 'prebuilds', tuple.name);
  const best = readdir(dir)
    .map(nodeGypBuild.parseTags)
    .filter(nodeGypBuild.matchTags('node', process.versions.modules))
    .sort(nodeGypBuild.compareTags('node'))[0];
  return best && path.join(dir, best.file);
}

function candidates(root) {
  const prebuild = findPrebuild(root, os.platform(), os.arch());
  const builds = ['Release', 'Debug']
    .map((config) => path.join(root, 'build', config, ADDON_FILE))
    .filter((file) => fs.existsSync(file));
  return prebuild ? [prebuild, ...builds] : builds;
}

// linux-x64 glibc 2.36, darwin-arm64. Asking for the libc may be refused (a
// Deno without --allow-sys), and must not hide the Error it is for.
function platformName() {
  let libc = '';
  if (os.platform() === 'linux') {
    try {
      const { glibcVersionRuntime } = process.report.getReport().header;
      // Node.js reports the glibc it runs on; no version means another libc
      // (musl), or a runtime that does not say.
      if (glibcVersionRuntime) libc = ` glibc ${glibcVersionRuntime}`;
    } catch {
      libc = '';
    }
  }
  return `${os.platform()}-${os.arch()}${libc}`;
}

function loadFailure(root, failures) {
  const napi = process.versions.napi;
  const lines = [
    `etf-napi: no compiled add-on loads on ${platformName()} (Node-API ${NAPI_VERSION} needed, ` +
      `this runtime has ${napi ?? 'none'}).`,
    ...(failures.length === 0
      ? [`Neither a prebuild in ${path.join(root, 'prebuilds')} fits nor a source build is in ${path.join(root, 'build')}.`]
      : failures.map(({ file, error }) => `${file} did not load: ${error.message.split('\n')[0]}`)),
    'To build it from source:',
    '  npm: npm rebuild etf-napi (first npm install-scripts approve etf-napi, where npm blocks install scripts)',
    '  pnpm: pnpm approve-builds (select etf-napi), then pnpm rebuild etf-napi',
    '  Bun: bun pm trust etf-napi',
    '  Yarn: yarn add --dev node-gyp, then yarn rebuild etf-napi',
    'A source build needs a C++20 compiler (g++ 10 or clang 12 or later), make and Python 3.',
  ];
  const error = new Error(lines.join('\n'));
  if (failures.length > 0) error.cause = failures[0].error;
  return error;
}

function loadAddon(root) {
  const failures = [];
  for (const file of candidates(root)) {
    try {
      return require(file);
    } catch (error) {
      failures.push({ file, error });
    }
  }
  throw loadFailure(root, failures);
}

module.exports = { loadAddon, NAPI_VERSION };
