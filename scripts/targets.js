'use strict';

// The platforms that have a binary package (@etf-napi/<name>), and how each
// binary is built from this Linux x64 machine. The name is the one the
// loader asks for (lib/load-addon.js, platformPackage).
//
//   prebuildify: node-gyp run by prebuildify, with the host's compiler or
//                Debian's aarch64 cross compiler;
//   cross:       scripts/cross-build.js, which compiles binding.gyp's
//                sources itself with zig 0.11 (musl, macOS, Windows on
//                arm64) or Debian's mingw-w64 (Windows on x64). zig links
//                its libc++ in statically; `exportsOnly` keeps it (and its
//                unwinder) from being exported, which zig's linker does
//                by a version script only on ELF.
//
// `toolchain()` says what is missing, or gives the compiler and flags.
const { tools } = require('./toolchains.js');
const { platformPackage } = require('../lib/load-addon.js');

// Position-independent code for the ELF and Mach-O targets; on Windows all
// code is, and the compilers refuse the flag.
const COMMON_FLAGS = ['-fPIC'];

function zigTarget(triple, extra = {}) {
  return () => {
    const zig = tools.zig();
    if (!zig) return { missing: 'zig (npm run toolchains)' };
    return {
      cxx: [zig, 'c++', '-target', triple],
      compileFlags: extra.compileFlags ?? COMMON_FLAGS,
      linkFlags: ['-shared', '-s', ...(extra.linkFlags ?? [])],
      importLib: extra.importLib,
      exportsOnly: extra.exportsOnly,
    };
  };
}

// The Node-API functions are found in the process when the add-on is
// loaded; the add-on's own name is its file's, not the scratch folder's.
const MACOS_LINK = ['-Wl,-undefined,dynamic_lookup', '-Wl,-install_name,etf-napi.node'];

const WINDOWS_COMPILE = ['-DNAPI_EXTERN=__declspec(dllimport)'];

const targets = [
  { name: 'linux-x64-gnu', platform: 'linux', arch: 'x64', libc: 'glibc', how: 'prebuildify', host: true },
  {
    name: 'linux-arm64-gnu', platform: 'linux', arch: 'arm64', libc: 'glibc', how: 'prebuildify',
    toolchain: () => (tools.aarch64Gnu()
      ? {
        env: { CC: 'aarch64-linux-gnu-gcc', CXX: 'aarch64-linux-gnu-g++', LINK: 'aarch64-linux-gnu-g++' },
        args: ['--strip-bin', 'aarch64-linux-gnu-strip'],
      }
      : { missing: 'aarch64-linux-gnu-g++ (Debian g++-aarch64-linux-gnu)' }),
  },
  {
    name: 'linux-x64-musl', platform: 'linux', arch: 'x64', libc: 'musl', how: 'cross',
    toolchain: zigTarget('x86_64-linux-musl', { exportsOnly: true }),
  },
  {
    name: 'linux-arm64-musl', platform: 'linux', arch: 'arm64', libc: 'musl', how: 'cross',
    toolchain: zigTarget('aarch64-linux-musl', { exportsOnly: true }),
  },
  {
    name: 'darwin-x64', platform: 'darwin', arch: 'x64', how: 'cross',
    toolchain: zigTarget('x86_64-macos.11.0', { linkFlags: MACOS_LINK }),
  },
  {
    name: 'darwin-arm64', platform: 'darwin', arch: 'arm64', how: 'cross',
    toolchain: zigTarget('aarch64-macos.11.0', { linkFlags: MACOS_LINK }),
  },
  {
    // The C and C++ runtimes linked in, so that only Windows' own DLLs and
    // node.exe are imported.
    name: 'win32-x64', platform: 'win32', arch: 'x64', how: 'cross',
    toolchain: () => {
      const mingw = tools.mingw();
      if (!mingw) return { missing: 'x86_64-w64-mingw32-g++-posix (Debian g++-mingw-w64-x86-64)' };
      // GNU ld needs binutils' own import library: it links the short
      // form that llvm-dlltool writes into calls to nowhere.
      const dlltool = tools.mingwDlltool();
      if (!dlltool) return { missing: 'x86_64-w64-mingw32-dlltool (Debian binutils-mingw-w64-x86-64)' };
      return {
        cxx: [mingw],
        compileFlags: WINDOWS_COMPILE,
        linkFlags: ['-shared', '-s', '-static', '-static-libgcc', '-static-libstdc++'],
        importLib: { dlltool, machine: 'i386:x86-64' },
      };
    },
  },
  {
    name: 'win32-arm64', platform: 'win32', arch: 'arm64', how: 'cross',
    toolchain: () => {
      const dlltool = tools.dlltool();
      if (!dlltool) return { missing: 'llvm-dlltool (Debian llvm-14)' };
      return zigTarget('aarch64-windows-gnu', { compileFlags: WINDOWS_COMPILE, importLib: { dlltool, machine: 'arm64' } })();
    },
  },
];

// The binary package of a target: @etf-napi/linux-x64-gnu.
function packageName(target) {
  return platformPackage(target.platform, target.arch, target.libc);
}

module.exports = { targets, packageName };
