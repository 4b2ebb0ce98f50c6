'use strict';

// A Node.js program that an Erlang node runs as a port:
//
//   open_port({spawn_executable, Node}, [{args, ["port.js"]}, {packet, 4}, binary, exit_status])
//
// It speaks the way Erlang services speak to each other. A request is
//
//   {request, From, Body}      From = {self(), make_ref()}
//
// and its reply is {reply, From, {ok, Value}} or {reply, From, {error,
// <<"message">>}}, with From sent back exactly as it came (the pid and the
// reference inside it included), so that the caller can match the reply
// against the From it kept. Bodies:
//
//   {add, A, B}       {ok, A + B}    integers of any size, floats
//   {echo, Term}      {ok, Term}     the very term: atoms, tuples, pids,
//                                    references, raw binaries, all as sent
//   {upper, Binary}   {ok, the UTF-8 text in capitals}
//   {md5, Binary}     {ok, <<Digest:16/binary>>}, of the binary's bytes
//   {user, Id}        {ok, #{id => Id, name => <<"Ada">>, roles => [admin],
//                            manager => undefined}}
//
// A frame that does not decode gets {error, <<"message">>} and the program
// goes on with the next one; a frame that decodes but is no request gets
// {error, <<"a request is {request, From, Body}">>}. It ends when standard
// input closes; if that happens inside a frame it says so on standard error.

const crypto = require('node:crypto');
const { atom, tuple, float, Tuple, Atom, Float } = require('etf-napi/terms');
const { packetDecoder, packetEncoder, FrameError } = require('etf-napi/packet');

const REQUEST = atom('request');
const REPLY = atom('reply');
const OK = atom('ok');
const ERROR = atom('error');

// Erlang floats arrive as numbers with a fraction, or as Floats when
// integral (2.0); integers as numbers or BigInts.
function isFloat(x) {
  return x instanceof Float || (typeof x === 'number' && !Number.isInteger(x));
}

function isNumber(x) {
  return typeof x === 'number' || typeof x === 'bigint' || x instanceof Float;
}

function add(a, b) {
  if (!isNumber(a) || !isNumber(b)) throw new Error('add needs two numbers');
  // A float stays a float (1.5 + 2.5 is 4.0); integers add without bound.
  if (isFloat(a) || isFloat(b)) return float(Number(a) + Number(b));
  return BigInt(a) + BigInt(b);
}

function binary(x, what) {
  if (!Buffer.isBuffer(x)) throw new Error(`${what} needs a binary`);
  return x;
}

function handle(body) {
  if (!Tuple.isTuple(body) || !(body[0] instanceof Atom)) {
    throw new Error('a request body is a tuple with an atom first');
  }
  const [name, ...args] = body;
  switch (name.name) {
    case 'add':
      return add(args[0], args[1]);
    case 'echo':
      return args[0];
    case 'upper':
      return binary(args[0], 'upper').toString('utf8').toUpperCase();
    case 'md5':
      return crypto.createHash('md5').update(binary(args[0], 'md5')).digest();
    case 'user':
      return new Map([
        [atom('id'), args[0]],
        [atom('name'), 'Ada'],
        [atom('roles'), [atom('admin')]],
        [atom('manager'), atom('undefined')],
      ]);
    default:
      throw new Error(`unknown request: ${name.name}`);
  }
}

// The reply to one decoded frame, or undefined for none.
function answer(term) {
  if (term instanceof FrameError) {
    if (term.code === 'ETF_FRAME_TRUNCATED') {
      process.stderr.write(`port.js: ${term.message}; ignored\n`);
      return undefined;
    }
    return tuple(ERROR, term.cause ? term.cause.message : term.message);
  }
  if (!Tuple.isTuple(term) || term.length !== 3 || term[0] !== REQUEST) {
    return tuple(ERROR, 'a request is {request, From, Body}');
  }
  const [, from, body] = term;
  let result;
  try {
    result = tuple(OK, handle(body));
  } catch (err) {
    result = tuple(ERROR, err.message);
  }
  return tuple(REPLY, from, result);
}

// Exact mode: atoms as Atoms, tuples as Tuples, binaries as Buffers, so that
// what comes in can go back out unchanged.
const requests = packetDecoder({ packet: 4, terms: true, binaries: 'buffer' });
const replies = packetEncoder({ packet: 4 });

process.stdin.pipe(requests);
replies.pipe(process.stdout);
requests.on('data', (term) => {
  const reply = answer(term);
  if (reply !== undefined) replies.write(reply);
});
// Nothing else keeps the process alive: it exits once the last reply is written.
requests.on('end', () => replies.end());

// Erlang closed the port while a reply was being written: nobody is left to read it.
process.stdout.on('error', (err) => {
  if (err.code !== 'EPIPE') throw err;
  process.exit(0);
});
