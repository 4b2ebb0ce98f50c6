'use strict';

// Finds and loads the compiled add-on of a package directory: a source build
// in src/build/ first (the development tree's, or one the user made on
// purpose), then the binary package of this platform, which the package
// manager installed from the optional dependencies by its os, cpu and libc
// (@etf-napi/linux-x64-gnu and the like). A candidate that exists but does
// not load (a binary for a newer glibc, a build for another Node.js) is
// passed over for the next; when none loads, the Error names the platform,
// each binary tried and why, and the command that builds from source.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

// The Node-API version the add-on is built for: NAPI_VERSION in src/binding.gyp.
const NAPI_VERSION = 8;
// The add-on's file, in a source build and in each binary package.
const ADDON_FILE = 'etf_napi.node';
// The scope of the binary packages, and the npm script that builds from source.
const PACKAGE_SCOPE = '@etf-napi';
const SOURCE_BUILD_SCRIPT = 'build:addon';

// The header of the runtime's own report, which names the glibc it runs on.
// Deno asks the user for permission to read it (--allow-sys), so there it is
// not asked for: Deno says how it was built instead.
function reportHeader() {
  if (globalThis.Deno?.build?.env) return { glibcVersionRuntime: globalThis.Deno.build.env === 'gnu' ? 'Deno' : undefined };
  return process.report.getReport()?.header;
}

// The C library of this Linux system, which picks between the glibc and
// the musl package: the runtime's report gives the glibc version it runs
// on (Node.js and Bun alike), and none on musl (Alpine, Void, Chimera or any
// other). Where the report cannot be had, Alpine's marker file decides.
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

// The binary package of a platform: @etf-napi/<platform>-<arch>, and on
// Linux -gnu or -musl after it (@etf-napi/linux-arm64-musl).
function platformPackage(platform, arch, libc) {
  const abi = platform === 'linux' ? `-${libc === 'musl' ? 'musl' : 'gnu'}` : '';
  return `${PACKAGE_SCOPE}/${platform}-${arch}${abi}`;
}

function hostPackage() {
  const platform = os.platform();
  return platformPackage(platform, os.arch(), platform === 'linux' ? linuxLibc() : undefined);
}

// The binaries to try, in order: { file, label } for each that is there,
// { label, missing } for each that is not, which the Error lists. The
// platform package is found as a dependency of the package in `root`
// (require.resolve, which Yarn's Plug'n'Play serves too).
function candidates(root, { packageName = hostPackage() } = {}) {
  const found = [];
  for (const config of ['Release', 'Debug']) {
    const file = path.join(root, 'src', 'build', config, ADDON_FILE);
    if (fs.existsSync(file)) found.push({ file, label: file });
  }
  if (found.length === 0) found.push({ label: path.join(root, 'src', 'build', 'Release', ADDON_FILE), missing: 'not built' });
  try {
    const file = require.resolve(`${packageName}/${ADDON_FILE}`, { paths: [root] });
    found.push({ file, label: `${packageName} (${file})` });
  } catch {
    found.push({ label: packageName, missing: 'not installed' });
  }
  return found;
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
  linux: 'It needs Python 3, make and a C++20 compiler (g++ 10 or clang 12 or later).',
  darwin: 'It needs Python 3, make and a C++20 compiler (Xcode 13 or its Command Line Tools).',
  win32: 'It needs Python 3 and a C++20 compiler (Visual Studio 2022 with "Desktop development with C++" ' +
    'and its "C++ Clang tools for Windows").',
};

// The command that builds the add-on from source into src/build/ of this
// package, wherever the package manager put it: npm comes with Node.js and
// brings node-gyp to its scripts.
function sourceBuildCommand(root) {
  return `npm --prefix "${root}" run ${SOURCE_BUILD_SCRIPT}`;
}

function loadFailure(root, packageName, tried) {
  const napi = process.versions.napi;
  const lines = [
    `etf-napi: no compiled add-on loads on ${platformName()} (Node-API ${NAPI_VERSION} needed, ` +
      `this runtime has ${napi ?? 'none'}).`,
    'Tried:',
    ...tried.map(({ label, missing, error }) => `  ${label}: ${missing ?? `did not load: ${error.message.split(/\r?\n/)[0]}`}`),
    `The package manager installs ${packageName} by its os, cpu and libc, unless optional dependencies ` +
      'are left out (--omit=optional, --no-optional, --ignore-optional) or this platform has no binary package.',
    'To build the add-on from source:',
    `  ${sourceBuildCommand(root)}`,
    SOURCE_BUILD_NEEDS[os.platform()] ?? SOURCE_BUILD_NEEDS.linux,
  ];
  const error = new Error(lines.join('\n'));
  const firstError = tried.find((entry) => entry.error);
  if (firstError) error.cause = firstError.error;
  return error;
}

function loadAddon(root, options = {}) {
  const packageName = options.packageName ?? hostPackage();
  const tried = [];
  for (const candidate of candidates(root, { ...options, packageName })) {
    if (candidate.missing) {
      tried.push(candidate);
      continue;
    }
    try {
      return require(candidate.file);
    } catch (error) {
      tried.push({ ...candidate, error });
    }
  }
  throw loadFailure(root, packageName, tried);
}

module.exports = {
  loadAddon,
  candidates,
  linuxLibc,
  platformPackage,
  sourceBuildCommand,
  NAPI_VERSION,
  ADDON_FILE,
  SOURCE_BUILD_SCRIPT,
};
