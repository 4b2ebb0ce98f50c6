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

// The header of the runtime's own report, which names the glibc it runs on.
// Deno asks the user for permission to read it (--allow-sys), so there it is
// not asked for: Deno says how it was built instead.
function reportHeader() {
  if (globalThis.Deno?.build?.env) return { glibcVersionRuntime: globalThis.Deno.build.env === 'gnu' ? 'Deno' : undefined };
  return process.report.getReport()?.header;
}

// The C library of this Linux system, which picks between the glibc and
// the musl prebuild: the runtime's report gives the glibc version it runs
// on (Node.js and Bun alike), and none on musl (Alpine, Void, Chimera or any
// other). Where the report cannot be had, Alpine's marker file decides, as
// in node-gyp-build.
function linuxLibc(getHeader = reportHeader, hasAlpineRelease = () => fs.existsSync('/etc/alpine-release')) {
  let header;
  try {
    header = getHeader();
  } catch {
    header = undefined;
  }
  if (header !== undefined && header !== null) return header.glibcVersionRuntime ? 'glibc' : 'musl';
  return hasAlpineRelease() ? 'musl' : 'glibc';
}

// Whether a prebuild's tags (node-gyp-build's parseTags) fit this process:
// a Node-API build, or one for this runtime's ABI, and on Linux one for its
// C library (untagged files fit any).
function tagsFit(tags, libc) {
  if (tags === undefined) return false;
  if (tags.runtime && tags.runtime !== 'node') return false;
  if (tags.abi && tags.abi !== process.versions.modules && !tags.napi) return false;
  return !tags.libc || tags.libc === libc;
}

// The prebuild that fits this process, chosen as node-gyp-build chooses one
// (prebuilds/<platform>-<arch>/<tags>.node, tags such as napi.glibc), but
// with the C library found as above.
function findPrebuild(root, platform, arch, libc) {
  const tuple = readdir(path.join(root, 'prebuilds'))
    .map(nodeGypBuild.parseTuple)
    .filter(nodeGypBuild.matchTuple(platform, arch))
    .sort(nodeGypBuild.compareTuples)[0];
  if (!tuple) return undefined;
  const dir = path.join(root, 'prebuilds', tuple.name);
  const best = readdir(dir)
    .map(nodeGypBuild.parseTags)
    .filter((tags) => tagsFit(tags, libc))
    .sort(nodeGypBuild.compareTags('node'))[0];
  return best && path.join(dir, best.file);
}

function candidates(root) {
  const libc = os.platform() === 'linux' ? linuxLibc() : undefined;
  const prebuild = findPrebuild(root, os.platform(), os.arch(), libc);
  const builds = ['Release', 'Debug']
    .map((config) => path.join(root, 'build', config, ADDON_FILE))
    .filter((file) => fs.existsSync(file));
  return prebuild ? [prebuild, ...builds] : builds;
}

// linux-x64 glibc 2.36, linux-x64 musl, darwin-arm64. Asking for the libc
// may be refused (a Deno without --allow-sys), and must not hide the Error
// it is for.
function platformName() {
  let libc = '';
  if (os.platform() === 'linux') {
    try {
      const { glibcVersionRuntime } = reportHeader();
      libc = glibcVersionRuntime ? ` glibc ${glibcVersionRuntime}` : ` ${linuxLibc()}`;
    } catch {
      libc = '';
    }
  }
  return `${os.platform()}-${os.arch()}${libc}`;
}

// What node-gyp needs to build the add-on on each system.
const SOURCE_BUILD_NEEDS = {
  linux: 'A source build needs a C++20 compiler (g++ 10 or clang 12 or later), make and Python 3.',
  darwin: 'A source build needs a C++20 compiler (Xcode 13 or its Command Line Tools), make and Python 3.',
  win32: 'A source build needs a C++20 compiler (Visual Studio 2022 with "Desktop development with C++" ' +
    'and its "C++ Clang tools for Windows") and Python 3.',
};

function loadFailure(root, failures) {
  const napi = process.versions.napi;
  const lines = [
    `etf-napi: no compiled add-on loads on ${platformName()} (Node-API ${NAPI_VERSION} needed, ` +
      `this runtime has ${napi ?? 'none'}).`,
    ...(failures.length === 0
      ? [`Neither a prebuild in ${path.join(root, 'prebuilds')} fits nor a source build is in ${path.join(root, 'build')}.`]
      : failures.map(({ file, error }) => `${file} did not load: ${error.message.split(/\r?\n/)[0]}`)),
    'To build it from source:',
    '  npm: npm rebuild etf-napi (first npm install-scripts approve etf-napi, where npm blocks install scripts)',
    '  pnpm: pnpm approve-builds (select etf-napi), then pnpm rebuild etf-napi',
    '  Bun: bun pm trust etf-napi',
    '  Yarn: yarn add --dev node-gyp, then yarn rebuild etf-napi',
    SOURCE_BUILD_NEEDS[os.platform()] ?? SOURCE_BUILD_NEEDS.linux,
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

module.exports = { loadAddon, candidates, findPrebuild, linuxLibc, NAPI_VERSION };
