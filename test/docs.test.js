'use strict';

// The documentation's examples run as written: every js and mjs block of
// README.md and docs/*.md runs in a child process of its own (a port
// program from Erlang, or a node of a cluster, against the real erl), its
// `// => value` lines asserting what they show, and every ts block
// type-checks. A block that needs a network peer is marked not run, with
// the reason (helpers/doc-blocks.js describes the marks).

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFile } = require('node:child_process');
const { promisify } = require('node:util');
const { encode } = require('etf-napi');
const { tuple, atom } = require('etf-napi/terms');
const { ROOT, documents, blocksOf, planOf, runnable } = require('./helpers/doc-blocks');
const { startPeer } = require('./helpers/erlang-peer');
const { Epmd, ErlangNode } = require('./helpers/erlang-cluster');
const { brokenLinks } = require('./helpers/doc-links');

const run = promisify(execFile);

// The blocks are files inside the package, so that `require('etf-napi')`
// finds it by its own name, as a user's code finds the installed package.
const WORK = path.join(ROOT, '.doc-test', `${process.pid}`);
// The files the examples read: terms.bin, terms one after another.
const FIXTURES = { 'terms.bin': Buffer.concat([encode(tuple(atom('ok'), 1)), encode([1, 2]), encode('text')]) };

let erl = null;
before(() => {
  fs.mkdirSync(WORK, { recursive: true });
  for (const [name, bytes] of Object.entries(FIXTURES)) fs.writeFileSync(path.join(WORK, name), bytes);
});
after(async () => {
  if (erl !== null) await erl.stop();
  if (cluster !== null) {
    const { epmd, node } = await cluster;
    await node.stop();
    await epmd.stop();
  }
  fs.rmSync(WORK, { recursive: true, force: true });
  // The parent goes once no other run of the test holds a directory there.
  try {
    fs.rmdirSync(path.dirname(WORK));
  } catch {
    // another run's directory is still there
  }
});

function fileOf(block, extension) {
  return path.join(WORK, `${block.file.replace(/[^\w]/g, '_')}_${block.line}${extension}`);
}

async function runBlock(block) {
  const { source, extension } = runnable(block);
  const file = fileOf(block, extension);
  fs.writeFileSync(file, source);
  try {
    await run(process.execPath, [file], { cwd: WORK, timeout: 20000 });
  } catch (err) {
    assert.fail(`${block.file}:${block.line} failed (${err.signal || `status ${err.code}`}):\n${err.stderr || err.message}`);
  }
}

// A port program: Erlang opens it with {packet, 4}, sends a term and reads
// the reply.
async function runPort(block, plan) {
  const { source, extension } = runnable(block);
  const file = fileOf(block, extension);
  fs.writeFileSync(file, source);
  if (erl === null) erl = startPeer();
  const reply = await erl.eval(`
    P = open_port({spawn_executable, ${JSON.stringify(process.execPath)}},
                  [{args, [${JSON.stringify(file)}]}, {cd, ${JSON.stringify(WORK)}}, {packet, 4}, binary]),
    port_command(P, term_to_binary(${plan.send})),
    R = receive {P, {data, D}} -> binary_to_term(D) after 10000 -> no_reply end,
    port_close(P),
    iolist_to_binary(io_lib:format("~w", [R]))`);
  assert.equal(reply.type, 'binary', `${block.file}:${block.line}: ${reply.text}`);
  assert.equal(reply.bytes.toString('utf8'), plan.expected, `${block.file}:${block.line}: the port's reply`);
}

// A block that joins a cluster: one EPMD and one Erlang node for them all,
// started for the first, running the counter of examples/erlang-node.
let cluster = null;
async function startCluster() {
  const epmd = await Epmd.start();
  const node = await ErlangNode.start({ epmdPort: epmd.port, cookie: 'secret' });
  const out = path.join(WORK, 'counter');
  fs.mkdirSync(out, { recursive: true });
  await node.eval('{ok, counter} = compile:file(binary_to_list(F), [{outdir, binary_to_list(D)}]), true = code:add_patha(binary_to_list(D)), ok.', {
    F: path.join(ROOT, 'examples', 'erlang-node', 'counter'),
    D: out,
  });
  return { epmd, node };
}

async function runInCluster(block) {
  const { source, extension } = runnable(block);
  const file = fileOf(block, extension);
  fs.writeFileSync(file, source);
  if (cluster === null) cluster = startCluster();
  const { epmd, node } = await cluster;
  await node.eval('catch gen_server:stop(counter), {ok, _} = counter:start(), ok.');
  try {
    await run(process.execPath, [file, node.name], { cwd: WORK, timeout: 20000, env: { ...process.env, ERL_EPMD_PORT: String(epmd.port) } });
  } catch (err) {
    assert.fail(`${block.file}:${block.line} failed (${err.signal || `status ${err.code}`}):\n${err.stderr || err.message}`);
  }
}

const tsBlocks = [];

for (const document of documents()) {
  const blocks = blocksOf(document);
  describe(path.relative(ROOT, document), () => {
    for (const block of blocks) {
      const plan = planOf(block);
      const name = `${block.file}:${block.line} (${block.language})`;
      if (plan.kind === 'skip') {
        it(name, { skip: plan.reason || 'no reason given' }, () => {});
        it(`${name} says why it is not run`, () => assert.notEqual(plan.reason, '', `${name} is marked skip without a reason`));
      } else if (block.language === 'ts') {
        tsBlocks.push(block);
      } else if (plan.kind === 'cluster') {
        it(name, () => runInCluster(block));
      } else if (plan.kind === 'port') {
        it(name, () => runPort(block, plan));
      } else {
        it(name, () => runBlock(block));
      }
    }
  });
}

if (tsBlocks.length > 0) {
  it('the ts blocks type-check', async () => {
    const dir = path.join(WORK, 'ts');
    fs.mkdirSync(dir, { recursive: true });
    const files = tsBlocks.map((block) => {
      const file = path.join(dir, `${block.file.replace(/[^\w]/g, '_')}_${block.line}.mts`);
      fs.writeFileSync(file, block.code);
      return file;
    });
    const config = {
      compilerOptions: { strict: true, noEmit: true, module: 'node16', moduleResolution: 'node16', target: 'es2022', types: ['node'],
        typeRoots: [path.join(ROOT, 'node_modules', '@types')] },
      files,
    };
    fs.writeFileSync(path.join(dir, 'tsconfig.json'), JSON.stringify(config));
    const tsc = path.join(ROOT, 'node_modules', 'typescript', 'bin', 'tsc');
    try {
      await run(process.execPath, [tsc, '-p', dir], { cwd: dir, timeout: 60000 });
    } catch (err) {
      // tsc names the file and line of the extracted block.
      const blocks = new Map(tsBlocks.map((block, i) => [path.basename(files[i]), block]));
      const text = `${err.stdout}`.replace(/[\w]+_\d+\.mts\((\d+),(\d+)\)/g, (m, line, column) => {
        const block = blocks.get(m.slice(0, m.indexOf('(')));
        return block === undefined ? m : `${block.file}:${block.line + Number(line) - 1}:${column}`;
      });
      assert.fail(`the ts blocks do not type-check:\n${text}`);
    }
  });
}

// The Markdown files of the package that link to one another.
const LINKED = ['README.md', 'CONTRIBUTING.md', 'CHANGELOG.md', 'bench/README.md', 'src/README.md',
  'examples/erlang-port/README.md', 'examples/erlang-node/README.md', 'test/fuzz/README.md'];

it('every link between the documents names a file and heading that exist', () => {
  const files = [...new Set([...documents(), ...LINKED.map((name) => path.join(ROOT, name))])].filter((f) => fs.existsSync(f));
  const broken = files.flatMap((file) => brokenLinks(file).map((b) => `${path.relative(ROOT, file)}:${b.line}: ${b.target} (${b.why})`));
  assert.deepEqual(broken, []);
});
