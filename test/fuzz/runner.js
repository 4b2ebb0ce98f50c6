'use strict';

// The fuzz runner: decodes mutated inputs (mutator.js) in child processes
// (child.js) and treats anything but a value or a thrown Error as a failure:
// a crash, a sanitizer report, a hang, or a throw of something else. The
// input that failed is saved in test/fuzz/failures/.
//
//   npm run fuzz -- --minutes 10          against the ASan build (npm run build:asan)
//   node test/fuzz/runner.js --seconds 5 --seed 1 [--addon FILE] [--jobs N]
//
// A run is fixed by its seed: input i of seed s is the same on every machine
// with the same corpus, so `--seed s --from i --count 1` decodes it again.

const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { loadCorpus, makeInput } = require('./mutator');
const { HOSTILE_VALUES } = require('./hostile-encode');

const ROOT = path.join(__dirname, '..', '..');
const CHILD = path.join(__dirname, 'child.js');
const FAILURES_DIR = path.join(__dirname, 'failures');
const DEFAULT_ADDON = path.join(ROOT, 'src', 'build', 'Release', 'etf_napi.node');

// Inputs handed to one child process at a time.
const BATCH = 2000;
// A child that reports no progress for this long is taken to hang.
const HANG_SECONDS = 30;

// An add-on built with AddressSanitizer needs its runtime loaded into node
// before anything else; leaks are looked for by leak-check.js instead (node
// itself keeps memory until exit). UBSan stops at the first report.
function sanitizerEnv(addon) {
  let undefinedSymbols = '';
  try {
    undefinedSymbols = execFileSync('nm', ['-u', addon], { encoding: 'utf8' });
  } catch {
    // No nm: taken as a normal build.
  }
  if (!undefinedSymbols.includes('__asan_')) return process.env;
  const runtime = execFileSync('clang', ['-print-file-name=libclang_rt.asan-x86_64.so'], { encoding: 'utf8' }).trim();
  return {
    ...process.env,
    LD_PRELOAD: runtime,
    // Declared sizes of gigabytes are common among mutated inputs; the
    // sanitizer's allocator would map and poison each one, so the heap
    // refuses them instead, and the decoder's "Out of memory" path runs.
    ASAN_OPTIONS: 'detect_leaks=0:exitcode=86:allocator_may_return_null=1:max_allocation_size_mb=256',
    UBSAN_OPTIONS: 'halt_on_error=1:print_stacktrace=1:exitcode=87',
  };
}

// Runs one child over inputs [from, to) and resolves with what happened:
// { counts, bad: [{index, what}], failure: {index, kind, report} | null,
//   next: the first index not yet decoded }.
function runChild({ addon, env, seed, from, to, mode }) {
  return new Promise((resolve) => {
    const args = [CHILD, addon, mode === 'hostile' ? 'hostile' : String(seed), String(from), String(to)];
    const child = spawn(process.execPath, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let current = from;
    let pending = '';
    let report = '';
    let counts = null;
    const bad = [];
    let hung = false;
    let watchdog;
    const arm = () => {
      clearTimeout(watchdog);
      watchdog = setTimeout(() => { hung = true; child.kill('SIGKILL'); }, HANG_SECONDS * 1000);
    };
    arm();
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (chunk) => {
      arm();
      const lines = (pending + chunk).split('\n');
      pending = lines.pop();
      for (const line of lines) {
        if (line.startsWith('DONE ')) counts = JSON.parse(line.slice(5));
        else if (line.startsWith('BAD ')) {
          const [, index, ...what] = line.split(' ');
          bad.push({ index: Number(index), what: what.join(' ') });
        } else current = Number(line);
      }
    });
    child.stderr.setEncoding('utf8');
    // The sanitizer's warnings about refused allocations are expected.
    child.stderr.on('data', (chunk) => {
      const kept = chunk.split('\n').filter((l) => !l.includes('WARNING: AddressSanitizer failed to allocate')).join('\n');
      if (report.length < 1 << 16) report += kept;
    });
    child.on('close', (code, signal) => {
      clearTimeout(watchdog);
      const clean = code === 0 && counts !== null && !/ERROR: \w*Sanitizer|runtime error:/.test(report);
      const failure = clean ? null : {
        index: current,
        kind: hung ? 'hang' : signal ? `signal ${signal}` : `exit ${code}`,
        report,
      };
      resolve({ counts, bad, failure, next: clean ? to : current + 1 });
    });
  });
}

// Saves a failing input (or, for the hostile table, the entry's name) with
// what was seen.
function saveFailure(seed, index, kind, report, bytes) {
  fs.mkdirSync(FAILURES_DIR, { recursive: true });
  const base = path.join(FAILURES_DIR, `seed${seed}-input${index}`);
  if (bytes) fs.writeFileSync(`${base}.etf`, Buffer.from(bytes));
  fs.writeFileSync(`${base}.txt`, `${kind}\nreproduce: node test/fuzz/runner.js --seed ${seed} --from ${index} --count 1\n\n${report}`);
  return bytes ? `${base}.etf` : `${base}.txt`;
}

function addCounts(total, counts) {
  if (!counts) return;
  total.inputs += counts.inputs;
  total.values += counts.values;
  for (const name of ['roundTrips', 'formatted', 'packets', 'commands']) total[name] = (total[name] || 0) + (counts[name] || 0);
  for (const [message, n] of Object.entries(counts.errors)) total.errors[message] = (total.errors[message] || 0) + n;
}

// The whole run. Resolves with { inputs, values, errors, failures, seconds }.
async function runFuzz({ addon = DEFAULT_ADDON, seed = 1, seconds = 5, jobs = 2, from = 0, count = Infinity,
  hostile = true, log = () => {} } = {}) {
  addon = path.resolve(addon);
  const env = sanitizerEnv(addon);
  const corpus = loadCorpus();
  const total = { inputs: 0, values: 0, errors: {}, failures: [] };
  const started = Date.now();
  const deadline = started + seconds * 1000;
  const end = from + count;

  const record = (index, kind, report, mode) => {
    const bytes = mode === 'hostile' ? null : makeInput(corpus, seed, index);
    const what = mode === 'hostile' ? `${kind} (hostile value: ${HOSTILE_VALUES[index].name})` : kind;
    const file = saveFailure(mode === 'hostile' ? 'hostile' : seed, index, what, report, bytes);
    total.failures.push({ index, kind, file, report: report.slice(0, 2000) });
    log(`FAILURE ${kind} at input ${index}: saved ${file}`);
  };
  // Runs [from, to) to its end: after a failure a new child goes on with the
  // input after the one that failed.
  const runRange = async (first, to, mode) => {
    for (let next = first; next < to;) {
      const result = await runChild({ addon, env, seed, from: next, to, mode });
      addCounts(total, result.counts);
      for (const { index, what } of result.bad) record(index, 'bad outcome', what, mode);
      if (result.failure) record(result.failure.index, result.failure.kind, result.failure.report, mode);
      next = result.next;
    }
  };

  // The hostile encode values first, once; they count among the inputs.
  if (hostile) await runRange(0, HOSTILE_VALUES.length, 'hostile');
  let nextBatch = from;
  const worker = async () => {
    while (Date.now() < deadline && nextBatch < end) {
      const first = nextBatch;
      nextBatch = Math.min(end, first + BATCH);
      await runRange(first, nextBatch, 'decode');
    }
  };
  let lastLog = Date.now();
  const progress = setInterval(() => {
    if (Date.now() - lastLog >= 60000) {
      lastLog = Date.now();
      log(`${total.inputs} inputs, ${total.failures.length} failures, ${((Date.now() - started) / 1000).toFixed(0)} s`);
    }
  }, 5000);
  await Promise.all(Array.from({ length: jobs }, worker));
  clearInterval(progress);
  total.seconds = (Date.now() - started) / 1000;
  return total;
}

function parseArgs(argv) {
  const options = { seed: (Date.now() % 1e9) >>> 0, seconds: 60, jobs: Math.min(4, os.cpus().length), log: console.log };
  for (let i = 0; i < argv.length; i += 2) {
    const [name, value] = [argv[i], argv[i + 1]];
    if (name === '--minutes') options.seconds = Number(value) * 60;
    else if (name === '--seconds') options.seconds = Number(value);
    else if (name === '--seed') options.seed = Number(value) >>> 0;
    else if (name === '--jobs') options.jobs = Number(value);
    else if (name === '--addon') options.addon = value;
    else if (name === '--from') options.from = Number(value);
    else if (name === '--count') options.count = Number(value);
    else if (name === '--no-hostile') { options.hostile = false; i--; }
    else throw new Error(`unknown option ${name}`);
  }
  return options;
}

if (require.main === module) {
  const options = parseArgs(process.argv.slice(2));
  if (options.addon && !fs.existsSync(options.addon)) {
    console.error(`${options.addon} is missing: build it first (npm run build:asan)`);
    process.exit(2);
  }
  console.log(`fuzzing ${path.resolve(options.addon || DEFAULT_ADDON)} with seed ${options.seed}, ${options.jobs} jobs, ${options.seconds} s`);
  runFuzz(options).then((total) => {
    const top = Object.entries(total.errors).sort((a, b) => b[1] - a[1]);
    console.log(`${total.inputs} inputs in ${total.seconds.toFixed(0)} s (${(total.inputs / total.seconds).toFixed(0)}/s): ` +
      `${total.values} values, ${total.inputs - total.values} thrown Errors, ${total.failures.length} failures; ` +
      `of the values, ${total.roundTrips || 0} exact round trips, ${total.formatted || 0} formatted, ` +
      `${total.packets || 0} framed and split, ${total.commands || 0} through the command`);
    for (const [message, n] of top) console.log(`  ${String(n).padStart(9)}  ${message}`);
    process.exit(total.failures.length === 0 ? 0 : 1);
  });
}

module.exports = { runFuzz };
