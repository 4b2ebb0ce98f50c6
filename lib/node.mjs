import { createRequire } from 'node:module';

const node = createRequire(import.meta.url)('./node.js');

export const { startNode, LocalNode, Mailbox, Call, NodeError } = node;
export default node;
