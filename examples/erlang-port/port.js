'use strict';

// A Node.js program that an Erlang node runs as a port:
//
//   open_port({spawn_executable, Node}, [{args, ["port.js"]}, {packet, 4}, binary, exit_status])
//
// Erlang writes each request as a 4-byte big-endian length followed by
// term_to_binary(Request); this program reads those frames from standard
// input, decodes them with etf-napi, and writes one framed reply to standard
// output for each: {ok, Result} or {error, <<"message">>}. A frame that does
// not decode gets an error reply and the program carries on with the next
// one. It ends when standard input closes.
//
// Requests (tuples decode to arrays, atoms to strings):
//   {add, A, B}       {ok, A + B}   (integers of any size, floats)
//   {echo, Term}      {ok, Term}    as the mapping brings it back: atoms
//                                   become binaries, tuples lists
//   {upper, Binary}   {ok, the text in capitals}

const { decode, encode } = require('../..');

// encode writes maps, lists, binaries, numbers and the atoms true, false and
// nil, but no tuples and no other atoms. Replies are {Tag, Value} tuples, so
// their first bytes are written here: SMALL_TUPLE_EXT (104) of arity 2 and the
// tag as SMALL_ATOM_UTF8_EXT (119); encode writes the value after them (its
// own version byte 131 dropped).
function tagged(tag, value) {
  const atom = Buffer.from(tag, 'utf8');
  const term = encode(value);
  return Buffer.concat([Buffer.from([131, 104, 2, 119, atom.length]), atom, term.subarray(1)]);
}

function add(a, b) {
  if (typeof a === 'bigint' || typeof b === 'bigint') return BigInt(a) + BigInt(b);
  if (typeof a !== 'number' || typeof b !== 'number') throw new Error('add needs two numbers');
  return a + b;
}

function handle(request) {
  if (!Array.isArray(request) || typeof request[0] !== 'string') {
    throw new Error('a request is a tuple with an atom first');
  }
  const [name, ...args] = request;
  switch (name) {
    case 'add':
      return add(args[0], args[1]);
    case 'echo':
      return args[0];
    case 'upper':
      if (typeof args[0] !== 'string') throw new Error('upper needs a binary');
      return args[0].toUpperCase();
    default:
      throw new Error(`unknown request: ${name}`);
  }
}

function reply(frame) {
  let answer;
  try {
    answer = tagged('ok', handle(decode(frame)));
  } catch (err) {
    answer = tagged('error', err.message);
  }
  const header = Buffer.alloc(4);
  header.writeUInt32BE(answer.length, 0);
  process.stdout.write(Buffer.concat([header, answer]));
}

let pending = Buffer.alloc(0);

process.stdin.on('data', (chunk) => {
  pending = pending.length ? Buffer.concat([pending, chunk]) : chunk;
  while (pending.length >= 4) {
    const size = pending.readUInt32BE(0);
    if (pending.length < 4 + size) break;
    const frame = pending.subarray(4, 4 + size);
    pending = pending.subarray(4 + size);
    reply(frame);
  }
});

process.stdin.on('end', () => {
  if (pending.length > 0) {
    const expected = pending.length >= 4 ? ` of ${4 + pending.readUInt32BE(0)}` : '';
    process.stderr.write(`port.js: input ended inside a frame (${pending.length}${expected} bytes); ignored\n`);
  }
  // Nothing else keeps the process alive: it exits once the last reply is written.
});

// Erlang closed the port while a reply was being written: nobody is left to read it.
process.stdout.on('error', (err) => {
  if (err.code !== 'EPIPE') throw err;
  process.exit(0);
});
