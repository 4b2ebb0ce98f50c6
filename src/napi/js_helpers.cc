#include "js_helpers.h"

namespace {

// The helpers take what they use from the built-ins when the add-on is
// loaded, so that a program that later replaces a built-in (Array.prototype.push,
// String, Object.defineProperty) changes nothing they do, and none of them reads a
// property that a program could have put on a prototype.
//
// The builder walks the tape (decoder/tape.h) once, without recursion, so it
// needs no JavaScript stack however deep the term. A map pair is stored once
// its value is made, its key then converted to a property key: when
// Object.prototype has no property of that name the pair is assigned, which
// then defines an own data property; otherwise it is defined with
// defineProperty, so that no inherited setter runs and "__proto__" stays an
// ordinary key. Each of a map's first pairs is stored at a place of its own,
// so that the engine's caches see one key there for maps of one shape.
// Arrays are filled by assignment, element by element, as Node-API's
// element store fills them.
//
// The run reader is described in encoder/run_reader.h.
constexpr const char kSource[] =
    "(()=>{"
    "const OP=Object.prototype,dp=Object.defineProperty,Str=String,Arr=Array,"
    "apply=Reflect.apply,push=Array.prototype.push,ownKeys=Reflect.ownKeys;"
    "const put=(o,i,k,v)=>{switch(i){case 0:o[k]=v;return;case 1:o[k]=v;return;case 2:o[k]=v;return;case 3:o[k]=v;return;case 4:o[k]=v;return;case 5:o[k]=v;return;case 6:o[k]=v;return;case 7:o[k]=v;return;case 8:o[k]=v;return;case 9:o[k]=v;return;case 10:o[k]=v;return;case 11:o[k]=v;return;case 12:o[k]=v;return;case 13:o[k]=v;return;case 14:o[k]=v;return;case 15:o[k]=v;return;}o[k]=v};"
    // JavaScript's own conversion of a value to a property key.
    "const toKey=(k)=>typeof k==='string'||typeof k==='symbol'?k:"
    "(typeof k==='object'&&k!==null)||typeof k==='function'"
    "?ownKeys({[k]:0})[0]:Str(k);"
    "const build=(ops,nums,vals)=>{let ip=0,np=0,vp=0,sp=0,v;"
    // The open containers, innermost at sp: kind (1 array, 2 map), the
    // container, its count, the index of its next entry, and for a map the
    // phase (0 key next, 1 cached key read, 2 other key read) and the key.
    "const kind={__proto__:null},box={__proto__:null},cnt={__proto__:null},"
    "idx={__proto__:null},phase={__proto__:null},key={__proto__:null};"
    "for(;;){"
    "if(sp!==0&&phase[sp]===0&&ops[ip]===8){const x=ops[ip+1];key[sp]=vals[x];"
    // A key made here is the next value; a later use of it refers back.
    "if(x===vp)vp++;ip+=2;phase[sp]=1;continue}"
    "switch(ops[ip++]){"
    "case 0:v=vals[vp++];break;"
    "case 1:v=nums[np++];break;"
    "case 2:v=true;break;"
    "case 3:v=false;break;"
    "case 4:v=null;break;"
    "case 5:{const n=ops[ip++],a=new Arr(n);if(n===0){v=a;break}"
    "sp++;kind[sp]=1;box[sp]=a;cnt[sp]=n;idx[sp]=0;phase[sp]=-1;continue}"
    "case 6:{const n=ops[ip++],a=new Arr(n);for(let i=0;i<n;i++)a[i]=nums[np++];v=a;break}"
    "case 7:{const n=ops[ip++],o={};if(n===0){v=o;break}"
    "sp++;kind[sp]=2;box[sp]=o;cnt[sp]=n;idx[sp]=0;phase[sp]=0;continue}"
    "case 10:{const n=ops[ip++],a=new Arr(n);for(let i=0;i<n;i++)a[i]=vals[vp++];v=a;break}}"
    // Hand the value to the innermost open container; a full one is itself
    // the value for the one around it.
    "for(;;){if(sp===0)return v;"
    "const i=idx[sp];"
    "if(kind[sp]===1){box[sp][i]=v;if(i+1<cnt[sp]){idx[sp]=i+1;break}v=box[sp];sp--;continue}"
    "if(phase[sp]===0){key[sp]=v;phase[sp]=2;break}"
    "const o=box[sp],k=phase[sp]===2?toKey(key[sp]):key[sp];"
    "if(k in OP)dp(o,k,{__proto__:null,value:v,writable:true,enumerable:true,configurable:true});"
    "else put(o,i,k,v);"
    "if(i+1<cnt[sp]){idx[sp]=i+1;phase[sp]=0;break}"
    "v=o;sp--}}};\n"
    "return[build,\n"
    "(ops,nums,...vals)=>build(ops,nums,vals),\n"
    "(...xs)=>xs,\n"
    "(a,...xs)=>{apply(push,a,xs)},\n"
    "(s,names,b)=>{const kinds=b[0],nums=b[1],lens=b[2],io=b[3];"
    "let t='',k=0,n=0,l=0,i=io[0];const to=io[1];"
    "for(;i<to;i++){let v;"
    "if(names!==undefined){const key=names[i];"
    "if(typeof key==='number'){kinds[k++]=3;nums[n++]=key}"
    "else{const e=key.length;"
    "if(e>65536||(e!==0&&key[e-1]>='\\ud800'&&key[e-1]<='\\udbff')){kinds[k++]=7;b[4]=key;break}"
    "kinds[k++]=4;lens[l++]=e;t+=key}"
    "v=s[key]}else v=s[i];"
    "switch(typeof v){"
    "case'number':kinds[k++]=3;nums[n++]=v;continue;"
    "case'string':{const e=v.length;"
    "if(e>65536||(e!==0&&v[e-1]>='\\ud800'&&v[e-1]<='\\udbff'))break;"
    "kinds[k++]=4;lens[l++]=e;t+=v;continue}"
    "case'boolean':kinds[k++]=v?2:1;continue;"
    "case'undefined':kinds[k++]=0;continue;"
    "case'object':if(v===null){kinds[k++]=0;continue}}"
    "kinds[k++]=5;b[4]=v;break}"
    "io[2]=k;io[3]=t.length;return t},\n"
    "(k,n,l,io)=>[k,n,l,io,undefined],\n"
    "toKey\n"
    "]})()";

}  // namespace

Result<napi_value> createJsHelpers(napi_env env) {
  napi_value script;
  TRY_NAPI(napi_create_string_utf8(env, kSource, sizeof kSource - 1, &script));
  napi_value helpers;
  TRY_NAPI(napi_run_script(env, script, &helpers));
  return helpers;
}
