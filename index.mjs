import { createRequire } from 'node:module';

const addon = createRequire(import.meta.url)('./index.js');

export const { decode, unpack, encode, pack } = addon;
export default addon;
