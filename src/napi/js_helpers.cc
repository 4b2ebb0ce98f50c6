#include "js_helpers.h"

namespace {

// The builder walks the tape (decoder/tape.h) once. A map pair whose key
// Object.prototype does not have is assigned, which then defines an own data
// property; any other key is defined with defineProperty, so no inherited
// setter runs and "__proto__" stays an ordinary key. Whether Object.prototype
// has a key made by the decoder is asked once, at its first use.
constexpr const char kSource[] =
    // Each of a map's first pairs is stored at a place of its own, so that
    // the engine's caches see one key there for maps of one shape.
    "(()=>{'use strict';const B=Buffer;"
    "const put=(o,i,k,v)=>{switch(i){case 0:o[k]=v;return;case 1:o[k]=v;return;case 2:o[k]=v;return;case 3:o[k]=v;return;case 4:o[k]=v;return;case 5:o[k]=v;return;case 6:o[k]=v;return;case 7:o[k]=v;return;case 8:o[k]=v;return;case 9:o[k]=v;return;case 10:o[k]=v;return;case 11:o[k]=v;return;case 12:o[k]=v;return;case 13:o[k]=v;return;case 14:o[k]=v;return;case 15:o[k]=v;return;}o[k]=v};"
    "const build=\n"
    "(ops,nums,vals)=>{let ip=0,np=0,vp=0;"
    "const OP=Object.prototype,dp=Object.defineProperty,safe=[];"
    "const node=()=>{switch(ops[ip++]){"
    "case 0:return vals[vp++];"
    "case 1:return nums[np++];"
    "case 2:return true;"
    "case 3:return false;"
    "case 4:return null;"
    "case 5:{const n=ops[ip++],a=new Array(n);for(let i=0;i<n;i++)a[i]=node();return a}"
    "case 6:{const n=ops[ip++],a=new Array(n);for(let i=0;i<n;i++)a[i]=nums[np++];return a}"
    "case 7:{const n=ops[ip++],o={};"
    "for(let i=0;i<n;i++){const t=ops[ip];let k;"
    // A key made here is the next value; a later use of it refers back.
    "if(t===8){const x=ops[ip+1];k=vals[x];ip+=2;"
    "if(x===vp){vp++;safe[x]=!(k in OP)}"
    "if(safe[x]){put(o,i,k,node());continue}}"
    "else{k=node();if(typeof k!=='string')k=String(k);if(!(k in OP)){put(o,i,k,node());continue}}"
    "dp(o,k,{value:node(),writable:true,enumerable:true,configurable:true})}"
    "return o}"
    "case 10:{const n=ops[ip++];vp+=n;return vals.slice(vp-n,vp)}}};"
    "return node()};\n"
    "return[build,\n"
    "(ops,nums,...vals)=>build(ops,nums,vals),\n"
    "(...xs)=>xs,\n"
    "(a,...xs)=>{a.push(...xs)},\n"
    // (source, names, buffers): see encoder/run_reader.h.
    "(s,names,b)=>{const kinds=b[0],nums=b[1],lens=b[2],io=b[3];"
    "let t='',k=0,n=0,l=0,i=io[0],to=io[1];"
    "if(names===null){names=Object.getOwnPropertyNames(s);"
    "if(names.length!==0){const c=names[0],x=+c;"
    "if(x>>>0===x&&x!==4294967295&&''+x===c){io[2]=4294967295;return ''}}"
    "io[4]=names.length;b[6]=names;if(to>names.length)to=names.length}"
    "for(;i<to;i++){let v;"
    "if(names!==undefined){const key=names[i];"
    "if(typeof key==='number'){kinds[k++]=3;nums[n++]=key}"
    "else{const e=key.length;"
    "if(e!==0&&(key.charCodeAt(e-1)&0xFC00)===0xD800){kinds[k++]=7;b[4]=key;break}"
    "kinds[k++]=4;lens[l++]=e;t+=key}"
    "v=s[key]}else v=s[i];"
    "switch(typeof v){"
    "case'number':kinds[k++]=3;nums[n++]=v;continue;"
    "case'string':{const e=v.length;"
    "if(e!==0&&(v.charCodeAt(e-1)&0xFC00)===0xD800)break;"
    "kinds[k++]=4;lens[l++]=e;t+=v;continue}"
    "case'boolean':kinds[k++]=v?2:1;continue;"
    "case'undefined':kinds[k++]=0;continue;"
    "case'object':if(v===null){kinds[k++]=0;continue}}"
    "kinds[k++]=5;b[4]=v;break}"
    "io[2]=k;io[3]=t.length;return t},\n"
    "(ab,off,len)=>B.from(ab,off,len)\n"
    "]})()";

}  // namespace

Result<napi_value> createJsHelpers(napi_env env) {
  napi_value script;
  TRY_NAPI(napi_create_string_utf8(env, kSource, sizeof kSource - 1, &script));
  napi_value helpers;
  TRY_NAPI(napi_run_script(env, script, &helpers));
  return helpers;
}
