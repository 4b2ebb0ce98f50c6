'use strict';

// Requests that wait for an answer: gen_server:call, rpc:call and
// net_adm:ping. Each runs in an internal mailbox of its own that monitors
// the process asked, so that the request ends with the first of: the
// answer, the process's end (its 'DOWN'), the connection's loss, or the
// timeout. The mailbox is closed then, and what comes later to it is lost.

const { decode, encode } = require('./codec.js');
const { NodeError } = require('./errors.js');
const signals = require('./signals.js');
const { Tuple, Reference, atom, tuple, atomName, isAtom, refKey } = require('./names.js');

const DEFAULT_TIMEOUT = 5000;

function checkTimeout(timeout) {
  if (timeout === Infinity) return;
  if (typeof timeout !== 'number' || !(timeout >= 0)) {
    throw new NodeError('EINVAL', `a timeout is a number of milliseconds or Infinity, not ${String(timeout)}`);
  }
}

// Answers arrive in the exact mode (with the node's other decode options);
// they are given in the node's decode options.
function localize(node, term) {
  return node.decodeOptions.terms === true ? term : decode(encode(term), node.decodeOptions);
}

function isDown(message, ref) {
  return Tuple.isTuple(message) && message.length === 5 && isAtom(message[0], 'DOWN') && refKey(message[1]) === refKey(ref);
}

// Sends `build(self, ref)` to `to` from a new internal mailbox that
// monitors `to` with `ref`, and resolves with what `accept(message, ref)`
// makes of the answers: { value } or { error } to end, undefined to wait on.
function request(node, to, { timeout = DEFAULT_TIMEOUT, what, build, accept, exact = false }) {
  let dest;
  try {
    checkTimeout(timeout);
    dest = node._destination(to);
  } catch (err) {
    return Promise.reject(err);
  }
  return new Promise((resolve, reject) => {
    let timer = null;
    let box = null;
    let ref = null;
    let done = false;
    const finish = (err, value) => {
      if (done) return;
      done = true;
      if (timer) clearTimeout(timer);
      if (ref) signals.demonitor(node, box, ref);
      signals.exit(node, box, atom('normal'));
      if (err) reject(err);
      else resolve(value);
    };
    const onMessage = (message) => {
      if (box.closed) return;
      if (isDown(message, ref)) {
        ref = null;
        const why = message[4];
        if (isAtom(why, 'noconnection')) {
          // A node that could not be reached says why; a connection lost
          // says which.
          const failed = node.lastConnectError;
          finish(
            failed && failed.node === dest.node
              ? failed.reason
              : new NodeError('ENODEDOWN', `${what}: the connection to ${dest.node} was lost`, { node: dest.node, reason: why }),
          );
        } else {
          const name = atomName(why);
          finish(new NodeError('EEXIT', `${what}: the process exited${name ? ` (${name})` : ''}`, { node: dest.node, reason: localize(node, why) }));
        }
        return;
      }
      const answer = accept(message, ref);
      if (!answer) return;
      if (answer.error) {
        finish(answer.error);
        return;
      }
      let value;
      try {
        value = exact ? answer.value : localize(node, answer.value);
      } catch (err) {
        // An answer that the node's decode options cannot give.
        finish(new NodeError('EINVAL', `${what}: the answer cannot be given in the node's decode options: ${err.message}`, { node: dest.node, cause: err }));
        return;
      }
      finish(null, value);
    };
    // The node closing closes the mailbox too.
    // (An Error is costly to make: only when it is to be given.)
    const onClose = () => {
      if (!done) finish(new NodeError('ECLOSED', `${what}: ${node.nameString} closed`, { node: dest.node }));
    };
    box = node._createMailbox(null, { handler: onMessage, onClose });
    if (timeout !== Infinity) {
      timer = setTimeout(() => finish(new NodeError('ETIMEDOUT', `${what}: no answer in ${timeout} ms`, { node: dest.node })), timeout);
    }
    try {
      ref = signals.monitor(node, box, to);
      signals.send(node, box.pid, to, build(box.pid, ref));
    } catch (err) {
      finish(err);
    }
  });
}

// gen_server:call: {'$gen_call', {Self, Ref}, Request}, answered {Ref, Reply}.
function call(node, to, req, { timeout } = {}) {
  if (node._isGlobal(to)) {
    return node._globals.whereis(to).then((pid) => {
      if (pid) return call(node, pid, req, { timeout });
      throw new NodeError('EEXIT', `the call to ${node._describe(to)}: no process is registered under that global name`, { reason: atom('noproc') });
    });
  }
  return request(node, to, {
    timeout,
    what: `the call to ${node._describe(to)}`,
    build: (self, ref) => tuple(atom('$gen_call'), tuple(self, ref), req),
    accept: (message, ref) =>
      Tuple.isTuple(message) && message.length === 2 && message[0] instanceof Reference && refKey(message[0]) === refKey(ref)
        ? { value: message[1] }
        : undefined,
  });
}

// rpc:call through rex: {Self, {call, M, F, A, user}}, answered {rex, Result}.
// `exact`: the result as the exact mode gives it, whatever the node's
// decode options.
function rpc(node, target, module, fun, args, { timeout, exact } = {}) {
  const nodeName = atomName(target);
  const names = [nodeName, atomName(module), atomName(fun)];
  if (names.some((name) => typeof name !== 'string')) {
    return Promise.reject(new NodeError('EINVAL', 'the node, module and function of an rpc are atoms or strings'));
  }
  if (!Array.isArray(args)) return Promise.reject(new NodeError('EINVAL', 'the arguments of an rpc are an array'));
  const what = `rpc:call(${nodeName}, ${names[1]}, ${names[2]}, ...)`;
  return request(node, tuple(atom('rex'), atom(nodeName)), {
    timeout,
    exact,
    what,
    build: (self) => tuple(self, tuple(atom('call'), atom(names[1]), atom(names[2]), args, atom('user'))),
    accept: (message) => {
      if (!(Tuple.isTuple(message) && message.length === 2 && isAtom(message[0], 'rex'))) return undefined;
      const result = message[1];
      if (Tuple.isTuple(result) && result.length === 2 && isAtom(result[0], 'badrpc')) {
        return { error: new NodeError('EBADRPC', `${what} failed: badrpc`, { node: nodeName, reason: localize(node, result[1]) }) };
      }
      return { value: result };
    },
  });
}

// net_adm:ping: {is_auth, Self} to the node's net_kernel, answered yes.
async function ping(node, target, { timeout } = {}) {
  const nodeName = atomName(target);
  if (nodeName === node.nameString) return 'pong';
  try {
    await node.connect(nodeName);
    const answer = await call(node, tuple(atom('net_kernel'), atom(nodeName)), tuple(atom('is_auth'), node.name), { timeout });
    return isAtom(answer, 'yes') || answer === 'yes' ? 'pong' : 'pang';
  } catch {
    return 'pang';
  }
}

module.exports = { call, rpc, ping };
