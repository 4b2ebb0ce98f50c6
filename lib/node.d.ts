/// <reference types="node" />

// The CommonJS entry of etf-napi/node (lib/node.js): `module.exports` is an
// object of a function and classes, so the declarations are a namespace
// assigned with `export =`. node.d.mts gives the same declarations to
// `import`.
import { EventEmitter } from 'node:events';
import etf = require('../index.js');
import terms = require('./terms.js');

declare namespace node {
  /** The codes of the errors of this module. */
  type NodeErrorCode =
    | 'ENOTFOUND'
    | 'EEPMD'
    | 'EEXIST'
    | 'ECONNREFUSED'
    | 'ECOOKIE'
    | 'EREFUSED'
    | 'EHANDSHAKE'
    | 'ETIMEDOUT'
    | 'ENODEDOWN'
    | 'EPROTO'
    | 'ETOOLARGE'
    | 'ETLS'
    | 'EEXIT'
    | 'EBADRPC'
    | 'ECLOSED'
    | 'EINVAL';

  /** An error of this module: `code` says what went wrong, `node` which node it concerns. */
  class NodeError extends Error {
    readonly name: 'NodeError';
    readonly code: NodeErrorCode;
    /** The node concerned, when there is one. */
    readonly node?: string;
    /** The exit reason (EEXIT), the badrpc reason (EBADRPC) or noconnection (ENODEDOWN). */
    readonly reason?: unknown;
  }

  interface StartOptions {
    /** 'js' (the host is then `host` or this machine's short host name) or 'js@host'. */
    name: string;
    /** The cookie shared with the nodes to talk to. */
    cookie: string;
    /** The host part of the name when `name` has none. */
    host?: string | undefined;
    /** The port of EPMD (default: ERL_EPMD_PORT, else 4369). */
    epmdPort?: number | undefined;
    /** Accept connections: listen on a port (any free one by default) and register with EPMD. */
    listen?: boolean | { host?: string | undefined; port?: number | undefined } | undefined;
    /** Only hidden nodes are supported; false is refused. */
    hidden?: true | undefined;
    /** The tick time in seconds, as Erlang's net_ticktime (default 60). */
    netTicktime?: number | undefined;
    /** The time allowed to find and connect to a node, in ms (default 7000). */
    connectTimeout?: number | undefined;
    /** Options of decode for the messages received; `terms: true` unless set otherwise. */
    decode?: etf.DecodeOptions | undefined;
    /** Distribution over TLS, as -proto_dist inet_tls. */
    tls?: TlsOptions | undefined;
    /** A frame announcing more bytes closes its connection (default 64 MiB). */
    maxFrame?: number | undefined;
    /** A term declaring that it inflates to more bytes closes its connection (default maxFrame). */
    maxInflated?: number | undefined;
    /** Unsent bytes on a connection above which send() returns false until 'drain' (default 1 MiB). */
    highWaterMark?: number | undefined;
    /** The default maxBytes of a mailbox (default 64 MiB). */
    maxMailboxBytes?: number | undefined;
  }

  /** PEM text, a Buffer, or the path of a PEM file. */
  type Pem = string | Buffer;

  /** The TLS options, as -ssl_dist_optfile's server and client options. */
  interface TlsOptions {
    key: Pem;
    cert: Pem;
    /** The CA certificates the peers' certificates are checked against (needed unless verify is false). */
    ca?: Pem | Pem[] | undefined;
    /** verify_peer (true, the default) or verify_none (false). */
    verify?: boolean | undefined;
    /** The name a server's certificate must carry (default: the host part of its node name). */
    servername?: string | undefined;
  }

  interface MailboxOptions {
    /** Undelivered bytes above which the connections filling the mailbox stop reading. */
    maxBytes?: number | undefined;
    /** true (the default): a link's exit comes as {'EXIT', Pid, Reason}; false: it closes the mailbox (unless normal). */
    trapExits?: boolean | undefined;
  }

  /** What a served function gets after its arguments. */
  interface ServeContext {
    /** Aborted when the caller gives up (erpc's timeout, a kill, a link's exit, the node's close). */
    readonly signal: AbortSignal;
    /** The pid of the process running the function (null for rex's calls). */
    readonly self: terms.Pid | null;
    /** The mailbox of the process running the function (null for the rex server's calls). */
    readonly mailbox: Mailbox | null;
    readonly node: LocalNode;
    readonly module: string;
    readonly function: string;
  }

  /** Functions Erlang calls: their arguments, then a ServeContext. */
  type ServedFunctions = Record<string, (...args: any[]) => unknown>;

  /** Thrown by a served function: Erlang's class throw with `term`. */
  class ErlangThrow extends Error {
    constructor(term: etf.Encodable, message?: string);
    readonly term: etf.Encodable;
  }

  /** Thrown by a served function: Erlang's class exit with `term` as the reason. */
  class ErlangExit extends Error {
    constructor(term: etf.Encodable, message?: string);
    readonly term: etf.Encodable;
  }

  /** A message that the node's decode options cannot give, in its place in the mailbox. */
  class MessageError extends Error {
    private constructor();
    readonly name: 'MessageError';
    /** The message as it came (version byte first). */
    readonly bytes: Buffer;
    /** decode's error. */
    readonly cause: Error;
  }

  /** A Pid, a `[name, node]` pair (Tuple or array of atoms or strings), a name registered on this node, or a global name. */
  type Destination = terms.Pid | NamePair | terms.Atom | string | GlobalName;

  /** A name of Erlang's global: { global: name } (a string names an atom) or the Tuple {global, Name}. */
  type GlobalName = { global: etf.Encodable } | terms.Tuple;

  /** A scope of Erlang's pg on this node. */
  class PgScope extends EventEmitter {
    private constructor();
    readonly name: string;
    readonly pid: terms.Pid;
    /** Puts local mailboxes (or their pids) into `group` (a string names an atom). */
    join(group: etf.Encodable, members: Mailbox | terms.Pid | ReadonlyArray<Mailbox | terms.Pid>): void;
    /** false if none of them was a member. */
    leave(group: etf.Encodable, members: Mailbox | terms.Pid | ReadonlyArray<Mailbox | terms.Pid>): boolean;
    getMembers(group: etf.Encodable): terms.Pid[];
    getLocalMembers(group: etf.Encodable): terms.Pid[];
    whichGroups(): unknown[];
    close(): void;
    on(event: 'join' | 'leave', listener: (group: unknown, pids: terms.Pid[]) => void): this;
    once(event: 'join' | 'leave', listener: (group: unknown, pids: terms.Pid[]) => void): this;
  }

  /** A registered name and its node: a Tuple of two atoms, or an array of two atoms or strings. */
  type NamePair = terms.Tuple<terms.AtomName> | readonly [terms.AtomName, terms.AtomName];

  interface TimeoutOptions {
    /** Milliseconds, or Infinity (default 5000). */
    timeout?: number | undefined;
  }

  /** A gen_server:call received by a mailbox. */
  class Call {
    private constructor();
    /** The caller's {Pid, Tag}. */
    readonly from: terms.Tuple;
    /** The request of the call. */
    readonly request: unknown;
    /** Answers the call; a second answer throws. */
    reply(value: etf.Encodable): void;
  }

  /** A process of this node: a pid, perhaps a name, and its messages in arrival order. */
  class Mailbox implements AsyncIterable<unknown> {
    private constructor();
    readonly pid: terms.Pid;
    readonly name: string | null;
    readonly closed: boolean;
    /** The number of messages waiting. */
    readonly size: number;
    /** The encoded size of the messages waiting, in bytes. */
    readonly bytes: number;
    /** The next message (a Call for a gen_server:call); ETIMEDOUT after `timeout`, ECLOSED when closed. */
    receive(options?: { timeout?: number | undefined }): Promise<unknown>;
    [Symbol.asyncIterator](): AsyncIterator<unknown>;
    /** false when the connection holds more than highWaterMark unsent bytes (the message is sent all the same). */
    send(to: Destination, message: etf.Encodable): boolean;
    link(pid: terms.Pid): void;
    unlink(pid: terms.Pid): void;
    /** Its end comes as {'DOWN', Ref, process, PidOrPair, Reason}. */
    monitor(target: terms.Pid | NamePair): terms.Reference;
    demonitor(ref: terms.Reference): void;
    /** Ends the mailbox with `reason` (default normal; a string names an atom). */
    close(reason?: etf.Encodable): void;
  }

  interface LocalNodeEvents {
    nodeup: [node: terms.Atom];
    nodedown: [node: terms.Atom, reason: NodeError];
    connectError: [node: terms.Atom, reason: NodeError];
    handshakeError: [reason: NodeError];
    drain: [node: terms.Atom];
    epmdDown: [reason: NodeError];
    epmdUp: [];
  }

  class LocalNode extends EventEmitter {
    private constructor();
    /** This node's name. */
    readonly name: terms.Atom;
    /** The port it listens on, or null. */
    readonly port: number | null;
    createMailbox(registeredName?: string | terms.Atom | null, options?: MailboxOptions): Mailbox;
    /** Like Erlang's `!`: a message to an absent process or node is lost; false when the connection is over highWaterMark. */
    send(to: Destination, message: etf.Encodable): boolean;
    /** The pg scope `scope` (default 'pg') on this node. */
    pg(scope?: terms.AtomName): PgScope;
    /** Registers a mailbox in Erlang's global through a connected node; the node must listen. */
    registerGlobal(name: etf.Encodable, mailbox: Mailbox): Promise<true>;
    unregisterGlobal(name: etf.Encodable): Promise<void>;
    /** global:whereis_name on a connected node. */
    whereisGlobal(name: etf.Encodable): Promise<terms.Pid | null>;
    /** Serves `functions` under the Erlang module name `module` (rpc, erpc and spawn from Erlang). */
    serve(module: terms.AtomName, functions: ServedFunctions): void;
    unserve(module: terms.AtomName): void;
    /** gen_server:call. */
    call(to: Destination, request: etf.Encodable, options?: TimeoutOptions): Promise<unknown>;
    /** gen_server:cast. */
    cast(to: Destination, request: etf.Encodable): boolean;
    /** rpc:call through the node's rex server; {badrpc, R} rejects with EBADRPC. */
    rpc(node: terms.AtomName, module: terms.AtomName, fun: terms.AtomName, args: etf.Encodable[], options?: TimeoutOptions): Promise<unknown>;
    /** net_adm:ping. */
    ping(node: terms.AtomName, options?: TimeoutOptions): Promise<'pong' | 'pang'>;
    /** Connects now rather than on first use. */
    connect(node: terms.AtomName): Promise<void>;
    /** The connected nodes. */
    nodes(): terms.Atom[];
    close(): Promise<void>;

    on<E extends keyof LocalNodeEvents>(event: E, listener: (...args: LocalNodeEvents[E]) => void): this;
    once<E extends keyof LocalNodeEvents>(event: E, listener: (...args: LocalNodeEvents[E]) => void): this;
    off<E extends keyof LocalNodeEvents>(event: E, listener: (...args: LocalNodeEvents[E]) => void): this;
  }

  /** Starts a hidden node; with `listen` it also takes connections. */
  function startNode(options: StartOptions): Promise<LocalNode>;
}

export = node;
