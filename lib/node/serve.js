'use strict';

// Functions that Erlang calls: node.serve(module, functions) puts
// JavaScript functions under an Erlang module name, and Erlang reaches them
// as it reaches any node's functions.
//
// Since OTP 23, rpc:call, erpc:call, erpc:multicall, rpc:cast, erpc:cast,
// rpc:async_call and spawn/4 are all remote spawns: a SPAWN_REQUEST
//
//   {29, ReqId, From, GroupLeader, {Module, Function, Arity}, Options}  Args
//
// answered by a SPAWN_REPLY {31, ReqId, From, Flags, PidOrError} (Flags: 1
// a link was made, 2 a monitor, whose reference is ReqId). erpc spawns
// erpc:execute_call(Ref, M, F, A) under a monitor and reads the answer from
// the new process's exit reason, in the monitor's 'DOWN':
//
//   {Ref, return, Value}   {Ref, throw, Term}   {Ref, exit, Term}
//   {Ref, error, Reason, Stack}
//
// erpc:execute_cast(M, F, A) answers nothing. Any other Module:Function is
// a JavaScript process of its own, with a Mailbox, that ends when the
// function settles. The rex server answers the older forms: gen_server
// calls {call | block_call, M, F, A, GroupLeader} (rpc:block_call) and the
// {From, {call, M, F, A, GroupLeader}} message of hidden nodes.
//
// A served function is called with the arguments decoded in the node's
// decode options, then a context { signal, self, mailbox, node, module,
// function }: `signal` is an AbortSignal aborted when the caller gives up
// (erpc's timeout demonitors, a kill, a link's exit, the node's close). Its
// value, or its promise's, is the answer. ErlangThrow and ErlangExit throw
// Erlang's throw and exit classes with a term; any other thrown value is
// class error with the reason {js_error, <<"message">>} and the stack [].
// A module or function not served is `undef`, as Erlang answers it.

const { decode, encode } = require('./codec.js');
const { NodeError } = require('./errors.js');
const signals = require('./signals.js');
const { isCallTuple } = require('./mailbox.js');
const { Tuple, Pid, Atom, atom, tuple, atomName, isAtom, pidKey, refKey } = require('./names.js');

const SPAWN_REPLY = 31;
const LINKED = 1;
const MONITORED = 2;

const RETURN = atom('return');
const THROW = atom('throw');
const EXIT = atom('exit');
const ERROR = atom('error');
const UNDEF = atom('undef');
const NORMAL = atom('normal');
const BADRPC = atom('badrpc');
const EXIT_TAG = atom('EXIT');
const JS_ERROR = atom('js_error');

/** Thrown by a served function: Erlang's class throw, with `term`. */
class ErlangThrow extends Error {
  constructor(term, message = 'an Erlang throw') {
    super(message);
    this.name = 'ErlangThrow';
    this.term = term;
  }
}

/** Thrown by a served function: Erlang's class exit, with `term` as the reason. */
class ErlangExit extends Error {
  constructor(term, message = 'an Erlang exit') {
    super(message);
    this.name = 'ErlangExit';
    this.term = term;
  }
}

function checkServe(module, functions) {
  const name = atomName(module);
  if (typeof name !== 'string' || name.length === 0) throw new NodeError('EINVAL', 'serve takes a module name (a string or an Atom)');
  if (functions === null || typeof functions !== 'object') throw new NodeError('EINVAL', 'serve takes an object of functions');
  return name;
}

// The served function module:fun, or null.
function lookup(node, module, fun) {
  const functions = node.served.get(module);
  if (!functions || !Object.hasOwn(functions, fun) || typeof functions[fun] !== 'function') return null;
  return functions;
}

function failure(err) {
  if (err instanceof ErlangThrow) return { kind: 'throw', term: err.term };
  if (err instanceof ErlangExit) return { kind: 'exit', term: err.term };
  return { kind: 'error', term: tuple(JS_ERROR, err instanceof Error ? err.message : String(err)) };
}

// Runs module:fun(args) and gives how it ended:
// { kind: 'return' | 'throw' | 'exit' | 'error' | 'undef', term }, at once
// for a function that returns a value, or a promise of it for one that
// returns a promise. (An answer given in the same turn as the spawn reply
// leaves in the same write.)
function invoke(node, module, fun, args, context) {
  const functions = lookup(node, module, fun);
  if (!functions) return { kind: 'undef' };
  let result;
  try {
    result = functions[fun](...args, context);
  } catch (err) {
    return failure(err);
  }
  if (result === null || (typeof result !== 'object' && typeof result !== 'function') || typeof result.then !== 'function') {
    return { kind: 'return', term: result };
  }
  return Promise.resolve(result).then((term) => ({ kind: 'return', term }), failure);
}

// Calls `then(outcome)` with an outcome that may be a promise.
function whenSettled(outcome, then) {
  if (outcome instanceof Promise) outcome.then(then);
  else then(outcome);
}

// The stack Erlang gives an undefined function: [{M, F, Args, []}].
function undefStack(module, fun, args) {
  return [tuple(atom(module), atom(fun), args, [])];
}

// A term that encode takes, or the error that says it cannot.
function encodable(term, what) {
  try {
    encode(term);
    return null;
  } catch (err) {
    return tuple(JS_ERROR, `${what} cannot be sent to Erlang: ${err.message}`);
  }
}

// Arguments as the node's decode options give them.
function localize(node, terms) {
  return node.decodeOptions.terms === true ? terms : decode(encode(terms), node.decodeOptions);
}

// ---- spawn requests -------------------------------------------------

// A SPAWN_REQUEST (or _TT) from `conn`, its argument list in `body`.
function spawnRequest(node, control, body, conn) {
  const [, reqId, from, , mfa, options] = control;
  const reply = (result, flags = 0) => conn.send(tuple(SPAWN_REPLY, reqId, from, flags, result), null);
  if (!Tuple.isTuple(mfa) || mfa.length !== 3 || !(mfa[0] instanceof Atom) || !(mfa[1] instanceof Atom)) {
    reply(atom('badarg'));
    return;
  }
  let args;
  try {
    args = body ? decode(body, node.exactOptions) : [];
  } catch {
    args = null;
  }
  if (!Array.isArray(args) || node.closed) {
    reply(atom(node.closed ? 'system_limit' : 'badarg'));
    return;
  }
  const list = Array.isArray(options) ? options : [];
  const link = list.some((option) => isAtom(option, 'link'));
  const monitor = list.some((option) => isAtom(option, 'monitor') || (Tuple.isTuple(option) && isAtom(option[0], 'monitor')));
  const module = mfa[0].name;
  const fun = mfa[1].name;
  const call = module === 'erpc' && fun === 'execute_call' && args.length === 4;
  const cast = module === 'erpc' && fun === 'execute_cast' && args.length === 3;

  const label = call || cast ? `${atomName(args[call ? 1 : 0])}:${atomName(args[call ? 2 : 1])}` : `${module}:${fun}`;
  const controller = new AbortController();
  let settled = false;
  // An erpc process takes no messages; a JavaScript process gets a
  // mailbox of its own. Neither traps exits, as Erlang's processes do not.
  const box = node._createMailbox(null, {
    handler: call || cast ? () => {} : undefined,
    trapExits: false,
    onClose: () => {
      if (!settled) controller.abort(new NodeError('EEXIT', `the process running ${label} was ended`));
    },
  });
  if (link || monitor) {
    const record = conn.bonds.for(box, conn);
    if (link) record.links.set(pidKey(from), { pid: from, active: true, unlinkId: 0 });
    if (monitor) record.monitoredBy.set(refKey(reqId), { ref: reqId, watcher: from, as: box.pid });
  }
  // erpc gives up on a call (its timeout) by removing its monitor.
  if (call) {
    box.onDemonitored = () => {
      if (!signals.watched(box)) controller.abort(new NodeError('ETIMEDOUT', `the caller of ${label} gave up`));
    };
  }
  reply(box.pid, (link ? LINKED : 0) | (monitor ? MONITORED : 0));

  const context = (m, f) => ({ signal: controller.signal, self: box.pid, mailbox: box, node, module: m, function: f });
  const end = (reason) => {
    settled = true;
    if (!box.closed) signals.exit(node, box, reason);
  };
  if (call) {
    const [ref, m, f, a] = args;
    whenSettled(runCall(node, m, f, a, context), ({ kind, term, stack }) => {
      if (kind === 'return') {
        const bad = encodable(term, `the value of ${atomName(m)}:${atomName(f)}`);
        end(bad ? tuple(ref, ERROR, bad, []) : tuple(ref, RETURN, term));
      } else if (kind === 'error') end(tuple(ref, ERROR, term, stack));
      else end(tuple(ref, kind === 'throw' ? THROW : EXIT, term));
    });
    return;
  }
  if (cast) {
    const [m, f, a] = args;
    whenSettled(runCall(node, m, f, a, context), () => end(NORMAL));
    return;
  }
  // spawn/4 and its kin: the process ends when the function settles.
  whenSettled(invoke(node, module, fun, localizeOrNull(node, args), context(module, fun)), ({ kind, term }) => {
    if (kind === 'return') end(NORMAL);
    else if (kind === 'undef') end(tuple(UNDEF, undefStack(module, fun, args)));
    else if (kind === 'throw') end(tuple(atom('nocatch'), term));
    else if (kind === 'error') end(tuple(term, []));
    else end(encodable(term, 'the exit reason') ?? term);
  });
}

function localizeOrNull(node, args) {
  try {
    return localize(node, args);
  } catch {
    return args;
  }
}

// erpc:execute_call's M, F, A: { kind, term, stack } as erpc reads it
// (error's stack [] for JavaScript, [{M, F, A, []}] for undef), or a
// promise of it.
function runCall(node, m, f, a, context) {
  const module = atomName(m);
  const fun = atomName(f);
  if (!(m instanceof Atom) || !(f instanceof Atom) || !Array.isArray(a)) {
    return { kind: 'error', term: tuple(atom('erpc'), atom('badarg')), stack: [] };
  }
  let args;
  try {
    args = localize(node, a);
  } catch (err) {
    return { kind: 'error', term: tuple(JS_ERROR, `the arguments cannot be given in the node's decode options: ${err.message}`), stack: [] };
  }
  const read = (outcome) => {
    if (outcome.kind === 'undef') return { kind: 'error', term: UNDEF, stack: undefStack(module, fun, a) };
    if (outcome.kind === 'error') return { ...outcome, stack: [] };
    if (outcome.kind !== 'return') {
      const bad = encodable(outcome.term, `the ${outcome.kind} term of ${module}:${fun}`);
      if (bad) return { kind: 'error', term: bad, stack: [] };
    }
    return outcome;
  };
  const outcome = invoke(node, module, fun, args, context(module, fun));
  return outcome instanceof Promise ? outcome.then(read) : read(outcome);
}

// ---- rex --------------------------------------------------------------

// The rex server's answer to {call, M, F, A, GL}: the value, a throw's
// term, or {badrpc, {'EXIT', Reason}}.
async function rexAnswer(node, [, m, f, a]) {
  const context = (module, fun) => ({ signal: new AbortController().signal, self: null, mailbox: null, node, module, function: fun });
  const { kind, term, stack } = await Promise.resolve(runCall(node, m, f, a, context));
  if (kind === 'return') return encodable(term, 'the value') ? tuple(BADRPC, tuple(EXIT_TAG, encodable(term, 'the value'))) : term;
  if (kind === 'throw') return term;
  if (kind === 'exit') return tuple(BADRPC, tuple(EXIT_TAG, term));
  return tuple(BADRPC, tuple(EXIT_TAG, tuple(term, stack)));
}

function isRequest(term, ...names) {
  return Tuple.isTuple(term) && term.length === 5 && names.some((name) => isAtom(term[0], name));
}

function startRex(node) {
  const box = node._createMailbox('rex', {
    handler: (message) => {
      if (isCallTuple(message) && isRequest(message[2], 'call', 'block_call')) {
        rexAnswer(node, message[2]).then((answer) => {
          if (!box.closed) signals.reply(node, box.pid, message[1], answer);
        });
        return;
      }
      if (!Tuple.isTuple(message) || message.length !== 2) return;
      const [from, request] = message;
      if (isAtom(from, '$gen_cast') && isRequest(request, 'cast')) {
        rexAnswer(node, request);
      } else if (from instanceof Pid && isRequest(request, 'call')) {
        rexAnswer(node, request).then((answer) => {
          if (!box.closed) signals.send(node, box.pid, from, tuple(atom('rex'), answer));
        });
      } else if (from instanceof Pid && isAtom(request, 'features_request')) {
        signals.send(node, box.pid, from, tuple(atom('features_reply'), node.name, [atom('erpc')]));
      }
    },
  });
  return box;
}

module.exports = { ErlangThrow, ErlangExit, checkServe, spawnRequest, startRex };
