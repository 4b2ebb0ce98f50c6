'use strict';

// Builds the add-on for a platform that node-gyp cannot build for from this
// machine: src/binding.gyp's embedding action run as node-gyp runs it, then
// its sources compiled and linked with the target's toolchain (targets.js),
// with binding.gyp's own defines, include folders and C++ flags. For Windows the
// add-on links against an import library of node.exe, made here from the
// Node-API headers: every napi_* and node_api_* function they declare.
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { nodeHeaders } = require('./toolchains.js');

// The folder of binding.gyp, which its paths are relative to, and where
// node-gyp runs its actions.
function gypDir(root) {
  return path.join(root, 'src');
}

function readGyp(root) {
  // binding.gyp is written as JSON (gyp also allows Python's comments and
  // trailing commas, which it does not use).
  return JSON.parse(fs.readFileSync(path.join(gypDir(root), 'binding.gyp'), 'utf8')).targets[0];
}

// gyp's expansions that binding.gyp uses: <@(list) and <(INTERMEDIATE_DIR).
function expand(items, variables) {
  return items.flatMap((item) => {
    const list = /^<@\((\w+)\)$/.exec(item);
    if (list) return variables[list[1]];
    return [item.replace(/<\((\w+)\)/g, (_, name) => variables[name])];
  });
}

function run(command, args, options = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'pipe'], ...options });
    let output = '';
    child.stdout.on('data', (d) => { output += d; });
    child.stderr.on('data', (d) => { output += d; });
    child.on('error', reject);
    child.on('exit', (code) => (code === 0
      ? resolve(output)
      : reject(new Error(`${path.basename(command)} ${args.join(' ')} failed (exit ${code}):\n${output}`))));
  });
}

// At most `limit` commands at once, shared by every target being built.
function makePool(limit) {
  let active = 0;
  const waiting = [];
  const next = () => {
    if (active >= limit || waiting.length === 0) return;
    active += 1;
    const { task, resolve, reject } = waiting.shift();
    task().then(resolve, reject).finally(() => {
      active -= 1;
      next();
    });
  };
  return (task) => new Promise((resolve, reject) => {
    waiting.push({ task, resolve, reject });
    next();
  });
}

// The Node-API functions the headers declare.
function napiFunctions(headers) {
  const names = new Set();
  for (const header of ['js_native_api.h', 'node_api.h']) {
    const text = fs.readFileSync(path.join(headers, header), 'utf8');
    for (const m of text.matchAll(/NAPI_EXTERN\s+[\w\s*]+?NAPI_CDECL\s+(\w+)\s*\(/g)) names.add(m[1]);
  }
  return [...names].sort();
}

// ... as a .def of node.exe.
function nodeDef(headers, file) {
  fs.writeFileSync(file, ['LIBRARY node.exe', 'EXPORTS', ...napiFunctions(headers), ''].join('\n'));
}

async function crossBuild({ root, target, toolchain, scratch, pool }) {
  const gyp = readGyp(root);
  const headers = nodeHeaders();
  if (!headers) throw new Error('no Node-API headers found (run npm install first, which downloads them)');
  const dir = path.join(scratch, target.name);
  const generated = path.join(dir, 'gen');
  fs.mkdirSync(generated, { recursive: true });
  const variables = { ...gyp.variables, INTERMEDIATE_DIR: generated };

  const base = gypDir(root);
  const sources = gyp.sources.map((file) => path.join(base, file));
  for (const action of gyp.actions ?? []) {
    const outputs = expand(action.outputs, variables);
    const [command, ...args] = expand(action.action, { ...variables, _outputs: outputs });
    await run(command === 'node' ? process.execPath : command, args, { cwd: base });
    if (action.process_outputs_as_sources) sources.push(...outputs.filter((f) => /\.(cc|cpp|c)$/.test(f)));
  }

  const [cxx, ...cxxArgs] = toolchain.cxx;
  const flags = [
    ...cxxArgs,
    ...gyp.cflags_cc,
    ...toolchain.compileFlags,
    ...gyp.defines.map((d) => `-D${d}`),
    '-DBUILDING_NODE_EXTENSION',
    `-DNODE_GYP_MODULE_NAME=${gyp.target_name}`,
    ...expand(gyp.include_dirs, variables).map((d) => `-I${path.resolve(base, d)}`),
    `-I${headers}`,
  ];
  const objects = await Promise.all(sources.map((source, i) => pool(async () => {
    const object = path.join(dir, `${i}-${path.basename(source).replace(/\.\w+$/, '')}.o`);
    await run(cxx, [...flags, '-c', source, '-o', object], { cwd: dir });
    return object;
  })));

  const inputs = [...objects];
  if (toolchain.importLib) {
    const def = path.join(dir, 'node.def');
    const lib = path.join(dir, 'node.lib');
    nodeDef(headers, def);
    const { dlltool, machine } = toolchain.importLib;
    await run(dlltool, ['-m', machine, '-d', def, '-l', lib, '-D', 'node.exe']);
    inputs.push(lib);
  }
  const linkFlags = [...toolchain.linkFlags];
  if (toolchain.exportsOnly) {
    // The two functions Node.js looks for in an add-on, and nothing else.
    const map = path.join(dir, 'exports.map');
    fs.writeFileSync(map, '{\n  global: napi_register_module_v1; node_api_module_get_api_version_v1;\n  local: *;\n};\n');
    linkFlags.push(`-Wl,--version-script=${map}`);
  }
  const out = path.join(dir, `${gyp.target_name}.node`);
  await pool(() => run(cxx, [...cxxArgs, ...linkFlags, '-o', out, ...inputs], { cwd: dir }));
  return out;
}

module.exports = { crossBuild, makePool, napiFunctions };
