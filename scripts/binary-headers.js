'use strict';

// What a platform package's binary asks of the system that loads it, read from the file with
// binutils' readelf (ELF) and LLVM's tools (Mach-O, PE): its machine, the
// libraries it needs, what it imports and the oldest system it runs on.
// Each check gives a list of problems, empty when the file is as it must be.
const { execFileSync } = require('node:child_process');
const { tools } = require('./toolchains.js');

const read = (command, args) => execFileSync(command, args, { encoding: 'utf8', maxBuffer: 64 << 20 });

const ELF_MACHINE = { x64: 'Advanced Micro Devices X86-64', arm64: 'AArch64' };
// The newest glibc symbol version the glibc binaries may need: what the
// README promises (glibc 2.14 on x64, 2.17 on arm64, the first arm64 one).
const GLIBC_AT_MOST = { x64: [2, 14], arm64: [2, 17] };
const MODULE_EXPORTS = ['napi_register_module_v1', 'node_api_module_get_api_version_v1'];

function versionNewer([a, b], [c, d]) {
  return a > c || (a === c && b > d);
}

function inspectElf(file, target) {
  const problems = [];
  const header = read('readelf', ['-h', file]);
  if (!header.includes(ELF_MACHINE[target.arch])) problems.push(`machine is not ${ELF_MACHINE[target.arch]}`);
  const needed = [...read('readelf', ['-d', file]).matchAll(/\(NEEDED\)\s+Shared library: \[([^\]]+)\]/g)].map((m) => m[1]);
  const symbols = read('readelf', ['--dyn-syms', '-W', file]);
  const versions = [...symbols.matchAll(/@(GLIBC|GLIBCXX|CXXABI|GCC)_([\d.]+)/g)].map((m) => `${m[1]}_${m[2]}`);
  const exported = [...symbols.matchAll(/^\s*\d+:\s+[0-9a-f]+\s+\d+\s+FUNC\s+GLOBAL\s+DEFAULT\s+\d+\s+(\S+)/gm)].map((m) => m[1]);
  const facts = [`needs ${needed.join(', ')}`];
  if (target.libc === 'musl') {
    if (needed.join() !== 'libc.so') problems.push(`needs ${needed.join(', ')}, not musl's libc.so alone`);
    if (versions.length > 0) problems.push(`asks for glibc or libstdc++ versions: ${[...new Set(versions)].join(', ')}`);
    const extra = exported.filter((name) => !MODULE_EXPORTS.includes(name));
    if (extra.length > 0) problems.push(`exports ${extra.length} functions besides the module's two (${extra.slice(0, 3).join(', ')}, ...)`);
  } else {
    const glibc = versions.filter((v) => v.startsWith('GLIBC_')).map((v) => v.slice(6).split('.').map(Number));
    const newest = glibc.reduce((a, b) => (versionNewer(b, a) ? b : a), [0, 0]);
    facts.push(`glibc ${newest.join('.')} or later`);
    if (versionNewer(newest, GLIBC_AT_MOST[target.arch])) problems.push(`needs glibc ${newest.join('.')}, newer than ${GLIBC_AT_MOST[target.arch].join('.')}`);
  }
  return { problems, facts };
}

const MACHO_CPU = { x64: 'X86_64', arm64: 'ARM64' };

function inspectMachO(file, target) {
  const problems = [];
  const objdump = tools.objdump();
  const header = read(objdump, ['--macho', '--private-header', file]);
  if (!header.includes(MACHO_CPU[target.arch])) problems.push(`cpu type is not ${MACHO_CPU[target.arch]}`);
  const loads = read(objdump, ['--macho', '--private-headers', file]);
  const minos = /minos ([\d.]+)/.exec(loads)?.[1];
  if (minos !== '11.0') problems.push(`minimum macOS is ${minos ?? 'not given'}, not 11.0`);
  const id = read(objdump, ['--macho', '--dylib-id', file]).split('\n')[1]?.trim();
  const dylibs = read(objdump, ['--macho', '--dylibs-used', file]).split('\n').slice(1)
    .map((line) => line.trim().split(' ')[0]).filter(Boolean);
  const foreign = dylibs.filter((d) => d !== '/usr/lib/libSystem.B.dylib' && d !== id);
  if (foreign.length > 0) problems.push(`links ${foreign.join(', ')} besides libSystem`);
  // Every import is bound to libSystem, or looked up in the process when
  // loaded (flat namespace): those must be Node-API's.
  const binds = read(objdump, ['--macho', '--bind', '--lazy-bind', '--weak-bind', file]);
  const flat = [...binds.matchAll(/flat-namespace\s+(\S+)/g)].map((m) => m[1].replace(/^_/, ''));
  const notNapi = flat.filter((name) => !/^(napi|node_api)_/.test(name));
  if (notNapi.length > 0) problems.push(`looks up ${notNapi.join(', ')} in the process`);
  const optional = flat.filter((name) => name.startsWith('node_api_create_property_key'));
  if (optional.length > 0) problems.push(`imports ${optional.join(', ')}, which older Node.js lacks`);
  return { problems, facts: [`macOS ${minos}`, `libSystem and ${new Set(flat).size} Node-API functions`] };
}

const PE_MACHINE = { x64: 'IMAGE_FILE_MACHINE_AMD64', arm64: 'IMAGE_FILE_MACHINE_ARM64' };
const WINDOWS_DLLS = new Set(['KERNEL32.dll', 'msvcrt.dll', 'node.exe']);

function peImports(file) {
  const text = read(tools.readobj(), ['--coff-imports', file]);
  const imports = {};
  let dll;
  for (const line of text.split('\n')) {
    const name = /^\s*Name: (\S+)/.exec(line);
    if (name) {
      dll = name[1];
      imports[dll] = [];
    }
    const symbol = /^\s*Symbol: (\S+)/.exec(line);
    if (symbol && dll) imports[dll].push(symbol[1]);
  }
  return imports;
}

function peExports(file) {
  return new Set([...read(tools.readobj(), ['--coff-exports', file]).matchAll(/^\s*Name: (\S+)/gm)].map((m) => m[1]));
}

// `nodeExes`: the node.exe files whose exports every node.exe import must be in.
function inspectPe(file, target, nodeExes) {
  const problems = [];
  const header = read(tools.readobj(), ['--file-headers', file]);
  if (!header.includes(PE_MACHINE[target.arch])) problems.push(`machine is not ${PE_MACHINE[target.arch]}`);
  const imports = peImports(file);
  const foreign = Object.keys(imports).filter((dll) => !WINDOWS_DLLS.has(dll));
  if (foreign.length > 0) problems.push(`imports from ${foreign.join(', ')}`);
  const fromNode = imports['node.exe'] ?? [];
  const facts = [`imports from ${Object.keys(imports).join(', ')}`, `${fromNode.length} from node.exe`];
  for (const [version, exe] of nodeExes) {
    const exported = peExports(exe);
    const missing = fromNode.filter((name) => !exported.has(name));
    if (missing.length > 0) problems.push(`node.exe ${version} does not export ${missing.join(', ')}`);
    else facts.push(`all exported by node.exe ${version}`);
  }
  const optional = fromNode.filter((name) => name.startsWith('node_api_create_property_key'));
  if (optional.length > 0) problems.push(`imports ${optional.join(', ')}, which older Node.js lacks`);
  return { problems, facts };
}

module.exports = { inspectElf, inspectMachO, inspectPe };
