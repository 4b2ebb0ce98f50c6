import { createRequire } from 'node:module';

const node = createRequire(import.meta.url)('./node.js');

export const { startNode, LocalNode, Mailbox, Call, MessageError, NodeError, ErlangThrow, ErlangExit, PgScope } = node;
export default node;
