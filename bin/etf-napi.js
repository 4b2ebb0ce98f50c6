#!/usr/bin/env node
'use strict';

// etf-napi: look at captured terms, and make terms from JSON or from
// Erlang's own syntax.
//
//   etf-napi decode [file] [--json] [--packet N]
//   etf-napi encode [file | --erl TERM] [--compress] [--packet N]
//
// Exit codes: 0 done, 1 bad input (a term that does not decode, JSON that
// does not parse or does not encode, a file that cannot be read), 2 a wrong
// command line. Errors are one line on standard error, without a stack.

const fs = require('node:fs');
const { decode, encode } = require('../index.js');
const { format, parse: parseTerm } = require('../lib/terms.js');
const { decodeAll, packetDecoder, FrameError } = require('../lib/packet.js');
const { utf8Text } = require('../lib/utf8-text.js');

const USAGE = `Usage:
  etf-napi decode [file] [--json] [--packet N]
      Reads terms (term_to_binary's bytes, one or more one after another)
      from the file, or from standard input, and prints each in Erlang's
      syntax, as ~tp prints it. --json prints what decode gives instead, as
      JSON, one term a line (big integers as decimal strings, binaries that
      are not UTF-8 as {"type":"Buffer","data":[...]}). --packet N reads a
      stream of {packet, N} frames (N = 1, 2 or 4) and prints one term a
      line as each comes; --packet 0, terms with no length before them.
  etf-napi encode [file | --erl TERM] [--compress] [--packet N]
      Reads JSON from the file, or from standard input, and writes the term
      that encode gives for it to standard output. --erl TERM writes the
      term written in Erlang's syntax instead, as the shell prints it
      (--erl '{ok, [1, <<"x">>]}'). --compress writes the compressed form;
      --packet N puts an N-byte length before it.
  etf-napi --help
      Prints this.

Exit codes: 0 done, 1 bad input, 2 a wrong command line.
`;

// The exact decode mode: atoms, tuples, maps, pids and binaries as they are.
const EXACT = { terms: true, binaries: 'buffer' };

const OK = 0;
const BAD_INPUT = 1;
const USAGE_ERROR = 2;

class Failure extends Error {
  constructor(message, status) {
    super(message);
    this.status = status;
  }
}

function parse(argv) {
  const args = { command: undefined, file: undefined, json: false, compress: false, packet: undefined, erl: undefined, help: false };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    if (arg === '--help' || arg === '-h') args.help = true;
    else if (arg === '--json') args.json = true;
    else if (arg === '--compress') args.compress = true;
    else if (arg === '--erl' || arg.startsWith('--erl=')) {
      args.erl = arg === '--erl' ? argv[++i] : arg.slice('--erl='.length);
      if (args.erl === undefined) throw new Failure('--erl takes a term in Erlang syntax', USAGE_ERROR);
    }
    else if (arg === '--packet' || arg.startsWith('--packet=')) {
      const value = arg === '--packet' ? argv[++i] : arg.slice('--packet='.length);
      if (value !== '0' && value !== '1' && value !== '2' && value !== '4') {
        throw new Failure(`--packet takes 0, 1, 2 or 4, not ${value === undefined ? 'nothing' : `'${value}'`}`, USAGE_ERROR);
      }
      args.packet = Number(value);
    } else if (arg.startsWith('-') && arg !== '-') throw new Failure(`unknown option ${arg}`, USAGE_ERROR);
    else if (args.command === undefined) args.command = arg;
    else if (args.file === undefined) args.file = arg;
    else throw new Failure(`one file at most: '${arg}' is one too many`, USAGE_ERROR);
  }
  if (args.help) return args;
  if (args.command !== 'decode' && args.command !== 'encode') {
    const what = args.command === undefined ? 'no command' : `unknown command '${args.command}'`;
    throw new Failure(`${what}: decode or encode (see --help)`, USAGE_ERROR);
  }
  if (args.command === 'decode' && args.compress) throw new Failure('--compress is for encode', USAGE_ERROR);
  if (args.command === 'encode' && args.json) throw new Failure('--json is for decode', USAGE_ERROR);
  if (args.command === 'encode' && args.packet === 0) throw new Failure('--packet 0 is for decode (encode writes one term, with no length)', USAGE_ERROR);
  if (args.command === 'decode' && args.erl !== undefined) throw new Failure('--erl is for encode', USAGE_ERROR);
  if (args.erl !== undefined && args.file !== undefined) throw new Failure('--erl gives the term: no file as well', USAGE_ERROR);
  return args;
}

function input(file) {
  return file === undefined || file === '-' ? process.stdin : fs.createReadStream(file);
}

async function readAll(file) {
  const chunks = [];
  try {
    for await (const chunk of input(file)) chunks.push(chunk);
  } catch (err) {
    throw new Failure(`cannot read ${file}: ${err.message}`, BAD_INPUT);
  }
  return Buffer.concat(chunks);
}

function write(text) {
  return new Promise((resolve) => process.stdout.write(text, resolve));
}

// JSON of what plain decode gives, big integers as decimal strings; binaries
// that are UTF-8 as strings, others (an md5, an image) as Node's JSON form
// of a Buffer, {"type":"Buffer","data":[bytes]}, rather than text with
// U+FFFD where their bytes were.
const PLAIN = { bigintsAsStrings: true, binaries: 'buffer' };

const { MAX_STRING_LENGTH } = require('node:buffer').constants;

// A binary as JSON: its text when it is UTF-8, else Node's form of a
// Buffer. The bytes of a binary too long to print are refused at once,
// before an array of them is made.
function binaryAsJson(buffer) {
  const text = utf8Text(buffer);
  if (text !== null) return text;
  if (buffer.length * 4 > MAX_STRING_LENGTH) {
    throw new Error(`a binary of ${buffer.length} bytes that is not UTF-8 is too long to print as JSON`);
  }
  return { type: 'Buffer', data: Array.from(buffer) };
}

// Buffers are replaced before JSON.stringify sees them, since it calls
// their toJSON (an array of every byte) before any replacer.
function jsonValue(value) {
  if (Buffer.isBuffer(value)) return binaryAsJson(value);
  if (typeof value !== 'object' || value === null) return value;
  if (Array.isArray(value)) {
    for (let i = 0; i < value.length; i++) value[i] = jsonValue(value[i]);
  } else {
    for (const key of Object.keys(value)) value[key] = jsonValue(value[key]);
  }
  return value;
}

// C1 control characters (U+0080 to U+009F, and DEL) are escaped as the C0
// ones are: some terminals obey U+009B as the start of a control sequence.
// They can only be inside JSON strings, where \u escapes mean the same.
const C1 = /[\u007f-\u009f]/g;
const escapeC1 = (c) => `\\u00${c.charCodeAt(0).toString(16)}`;

function json(term) {
  return JSON.stringify(jsonValue(term === undefined ? null : term)).replace(C1, escapeC1);
}

// Reads the term, then prints it; each step's failure says which it was.
function show(bytes, args) {
  let term;
  try {
    term = decode(bytes, args.json ? PLAIN : EXACT);
  } catch (err) {
    throw new Failure(`cannot decode the input: ${err.message}`, BAD_INPUT);
  }
  return print(term, args);
}

function print(term, args) {
  try {
    return args.json ? json(term) : format(term);
  } catch (err) {
    throw new Failure(`cannot print the term: ${err.message}`, BAD_INPUT);
  }
}

// The terms of the input, one after another, each printed as it is read:
// a term that does not decode stops the command after those before it.
// Input of one term is read and printed as decode reads it alone.
async function decodeTerms(bytes, args) {
  const options = args.json ? PLAIN : EXACT;
  let terms;
  try {
    terms = decodeAll(bytes, options);
  } catch (err) {
    throw new Failure(`cannot decode the input: ${err.message}`, BAD_INPUT);
  }
  if (bytes.length === 0) await write(`${show(bytes, args)}\n`); // decode's own refusal
  for (;;) {
    let next;
    try {
      next = terms.next();
    } catch (err) {
      const what = err.index === 0 ? 'the input' : `term ${err.index} (at byte ${err.offset})`;
      throw new Failure(`cannot decode ${what}: ${err.cause.message}`, BAD_INPUT);
    }
    if (next.done) return OK;
    await write(`${print(next.value, args)}\n`);
  }
}

async function decodeCommand(args) {
  if (args.packet === undefined) return decodeTerms(await readAll(args.file), args);
  // A stream of frames: one term a line; frames that do not decode are
  // reported on standard error and the frames after them still printed.
  const options = args.json ? PLAIN : EXACT;
  const print = args.json ? json : (term) => format(term, { width: Infinity });
  const frames = packetDecoder({ packet: args.packet, ...options });
  const source = input(args.file);
  source.on('error', (err) => frames.destroy(new Failure(`cannot read ${args.file}: ${err.message}`, BAD_INPUT)));
  source.pipe(frames);
  let failed = false;
  for await (const term of frames) {
    if (term instanceof FrameError) {
      failed = true;
      process.stderr.write(`etf-napi: ${term.message}\n`);
      continue;
    }
    let text;
    try {
      text = print(term);
    } catch (err) {
      failed = true;
      process.stderr.write(`etf-napi: cannot print a term: ${err.message}\n`);
      continue;
    }
    await write(`${text}\n`);
  }
  return failed ? BAD_INPUT : OK;
}

// The value to encode: JSON from the input, or the term of --erl's text.
async function valueToEncode(args) {
  if (args.erl !== undefined) {
    try {
      return parseTerm(args.erl);
    } catch (err) {
      throw new Failure(`--erl: ${err.message}`, BAD_INPUT);
    }
  }
  const text = (await readAll(args.file)).toString('utf8');
  try {
    return JSON.parse(text);
  } catch (err) {
    throw new Failure(`the input is not JSON: ${err.message}`, BAD_INPUT);
  }
}

async function encodeCommand(args) {
  const value = await valueToEncode(args);
  let bytes;
  try {
    bytes = encode(value, { compress: args.compress, maxDepth: 1000 });
  } catch (err) {
    throw new Failure(`cannot encode the input: ${err.message}`, BAD_INPUT);
  }
  if (args.packet !== undefined) {
    // The length prefix, big-endian, as {packet, N} reads it.
    const largest = 2 ** (8 * args.packet) - 1;
    if (bytes.length > largest) {
      throw new Failure(`the term of ${bytes.length} bytes does not fit {packet, ${args.packet}}`, BAD_INPUT);
    }
    const prefix = Buffer.alloc(args.packet);
    prefix.writeUIntBE(bytes.length, 0, args.packet);
    bytes = Buffer.concat([prefix, bytes]);
  }
  await write(bytes);
  return OK;
}

async function main(argv) {
  const args = parse(argv);
  if (args.help) {
    await write(USAGE);
    return OK;
  }
  return args.command === 'decode' ? decodeCommand(args) : encodeCommand(args);
}

if (require.main !== module) {
  // Required (by the fuzzer), the command's decode path is handed out and
  // nothing runs.
  module.exports = { show };
} else {
  // A reader that goes away (`etf-napi decode ... | head`) closes the pipe:
  // the command stops there, quietly, with status 0.
  process.stdout.on('error', (err) => {
    if (err.code === 'EPIPE') process.exit(OK);
    process.stderr.write(`etf-napi: cannot write the output: ${err.message}\n`);
    process.exit(BAD_INPUT);
  });
  main(process.argv.slice(2)).then(
    (status) => {
      process.exitCode = status;
    },
    (err) => {
      process.stderr.write(`etf-napi: ${err.message}\n`);
      process.exitCode = err instanceof Failure ? err.status : BAD_INPUT;
    },
  );
}
