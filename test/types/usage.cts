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
void [same, typed];
