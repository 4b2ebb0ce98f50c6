// Compiled with tsc --noEmit as CommonJS: `require` gives the exports object,
// and a default import (esModuleInterop, the default under node16) gives it
// too.
import etf = require('etf-napi');
import etfDefault from 'etf-napi';
import { decode, encode, type Term } from 'etf-napi';

const term: Term = etf.decode(etf.encode({ a: [1, 2n] }, { compress: true }));
const again: Term = decode(encode(term));
const same: Term = etfDefault.unpack(etfDefault.pack(again));
void same;
