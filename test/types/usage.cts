// Compiled with tsc --noEmit as CommonJS: `require` gives the exports object,
// and a default import (esModuleInterop, the default under node16) gives it
// too, with the same types as the ES module entry.
import etf = require('etf-napi');
import etfDefault from 'etf-napi';
import { decode, encode, type ExactTerm, type Term } from 'etf-napi';
import terms = require('etf-napi/terms');
import type { Equal } from './equal.js';

const term: Term = etf.decode(etf.encode({ a: [1, 2n] }, { compress: true }));
const again: Term = decode(encode(term));
const same: Term = etfDefault.unpack(etfDefault.pack(again));
const exact = etf.decode(etf.encode(terms.tuple(terms.atom('ok'), Buffer.from('x'))), { terms: true, binaries: 'buffer' });
const typed: Equal<typeof exact, ExactTerm<Buffer>> = true;
interface Reply {
  status: string;
}
const reply: Reply = etf.decode<Reply>(etf.encode({ status: 'ok' }));
const used = etf.decode(etf.encode(1), { used: true, binaries: 'buffer' });
const usedTyped: Equal<typeof used, etf.DecodedWithUsed<Term<Buffer>>> = true;
const strings = decode(etf.encode(1n), { bigintsAsStrings: true });
const stringsTyped: Equal<typeof strings, Term<string, never>> = true;
const fields: etf.PidFields = { node: 'a@b', id: 1, serial: 0, creation: 0 };
const oldName: etf.Pid = fields;
etf.encode({ a: 1 }, { compressionLevel: 9, deterministic: true, minorVersion: 1, atomKeys: true, maxDepth: 1000 });
etf.encode({ a: 1 }, { compress: true, compressionLevel: 0 });
void [same, typed, reply, usedTyped, stringsTyped, oldName];

import errors = require('etf-napi/errors');
const info: errors.ErrorInfo | undefined = errors.errorInfo(new Error('x'));
void info;
