// The ES module entry of etf-napi/node (lib/node.mjs): every export of the
// CommonJS entry by name, and its exports object as the default export.
import node from './node.js';

export type { NodeErrorCode, StartOptions, TlsOptions, Pem, MailboxOptions, ServeContext, ServedFunctions, GlobalName, Destination, NamePair, TimeoutOptions, LocalNodeEvents } from './node.js';
export { startNode, LocalNode, Mailbox, Call, PgScope, MessageError, NodeError, ErlangThrow, ErlangExit } from './node.js';
export default node;
