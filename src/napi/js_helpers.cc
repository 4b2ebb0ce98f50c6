#include "js_helpers.h"

namespace {

// The helpers take what they use from the built-ins when the add-on is
// loaded, so that a program that later replaces a built-in
// (Array.prototype.push, String, Object.defineProperty) changes nothing they
// do, and none of them reads a property that a program could have put on a
// prototype.
//
// The builder walks the tape (decoder/tape.h) once; a deep term without
// recursion, so that it needs no JavaScript stack however deep the term. A
// map pair is stored once its value is made, its key then converted to a
// property key: when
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
    "const OP=Object.prototype,dp=Object.defineProperty,Str=String,Arr=Array,I32=Int32Array,"
    "apply=Reflect.apply,push=Array.prototype.push,ownKeys=Reflect.ownKeys;"
    "const put=(o,i,k,v)=>{switch(i){"
    "case 0:o[k]=v;return;case 1:o[k]=v;return;case 2:o[k]=v;return;case 3:o[k]=v;return;"
    "case 4:o[k]=v;return;case 5:o[k]=v;return;case 6:o[k]=v;return;case 7:o[k]=v;return;"
    "case 8:o[k]=v;return;case 9:o[k]=v;return;case 10:o[k]=v;return;case 11:o[k]=v;return;"
    "case 12:o[k]=v;return;case 13:o[k]=v;return;case 14:o[k]=v;return;case 15:o[k]=v;return;"
    "}o[k]=v};"
    // JavaScript's own conversion of a value to a property key.
    "const toKey=(k)=>typeof k==='string'||typeof k==='symbol'?k:"
    "(typeof k==='object'&&k!==null)||typeof k==='function'"
    "?ownKeys({[k]:0})[0]:Str(k);"
    // For terms nested a few levels only, a recursive walk is quicker.
    "const buildShallow=(ops,nums,vals)=>{let ip=0,np=0,vp=0;"
    "const node=()=>{switch(ops[ip++]){"
    "case 0:return vals[vp++];"
    "case 1:return nums[np++];"
    "case 2:return true;"
    "case 3:return false;"
    "case 4:return null;"
    "case 5:{const n=ops[ip++],a=new Arr(n);for(let i=0;i<n;i++)a[i]=node();return a}"
    "case 6:{const n=ops[ip++],a=new Arr(n);for(let i=0;i<n;i++)a[i]=nums[np++];return a}"
    "case 7:{const n=ops[ip++],o={};"
    "for(let i=0;i<n;i++){let k;"
    "if(ops[ip]===8){const x=ops[ip+1];k=vals[x];if(x===vp)vp++;ip+=2}else k=node();"
    "const v=node();if(typeof k!=='string')k=toKey(k);"
    "if(k in OP)dp(o,k,{__proto__:null,value:v,writable:true,enumerable:true,configurable:true});"
    "else put(o,i,k,v)}"
    "return o}"
    "case 10:{const n=ops[ip++],a=new Arr(n);for(let i=0;i<n;i++)a[i]=vals[vp++];return a}}};"
    "return node()};\n"
    "const build=(ops,nums,vals)=>{let ip=0,np=0,vp=0,sp=0,v,cap=16;"
    // The open containers, innermost at sp: in `f`, four numbers each (kind:
    // 1 array, 2 map; count; index of the next entry; for a map the phase:
    // 0 key next, 1 cached key read, 2 other key read), and the container
    // and a map's key in `box` and `key`.
    "let f=new I32(cap*4);const box={__proto__:null},key={__proto__:null};"
    "const open=(k,c,n,p)=>{if(++sp===cap){const g=new I32(cap*8);"
    "for(let i=0;i<cap*4;i++)g[i]=f[i];f=g;cap*=2}"
    "const b=sp*4;f[b]=k;f[b+1]=n;f[b+2]=0;f[b+3]=p;box[sp]=c};"
    "for(;;){"
    "if(sp!==0&&f[sp*4+3]===0&&ops[ip]===8){const x=ops[ip+1];key[sp]=vals[x];"
    // A key made here is the next value; a later use of it refers back.
    "if(x===vp)vp++;ip+=2;f[sp*4+3]=1;continue}"
    "switch(ops[ip++]){"
    "case 0:v=vals[vp++];break;"
    "case 1:v=nums[np++];break;"
    "case 2:v=true;break;"
    "case 3:v=false;break;"
    "case 4:v=null;break;"
    "case 5:{const n=ops[ip++],a=new Arr(n);if(n===0){v=a;break}open(1,a,n,-1);continue}"
    "case 6:{const n=ops[ip++],a=new Arr(n);for(let i=0;i<n;i++)a[i]=nums[np++];v=a;break}"
    "case 7:{const n=ops[ip++],o={};if(n===0){v=o;break}open(2,o,n,0);continue}"
    "case 10:{const n=ops[ip++],a=new Arr(n);for(let i=0;i<n;i++)a[i]=vals[vp++];v=a;break}}"
    // Hand the value to the innermost open container; a full one is itself
    // the value for the one around it.
    "for(;;){if(sp===0)return v;"
    "const b=sp*4,i=f[b+2];"
    "if(f[b]===1){box[sp][i]=v;if(i+1<f[b+1]){f[b+2]=i+1;break}v=box[sp];sp--;continue}"
    "const p=f[b+3];"
    "if(p===0){key[sp]=v;f[b+3]=2;break}"
    "const o=box[sp],k=p===2?toKey(key[sp]):key[sp];"
    "if(k in OP)dp(o,k,{__proto__:null,value:v,writable:true,enumerable:true,configurable:true});"
    "else put(o,i,k,v);"
    "if(i+1<f[b+1]){f[b+2]=i+1;f[b+3]=0;break}"
    "v=o;sp--}}};\n"
    "return[(ops,nums,vals,deep)=>deep?build(ops,nums,vals):buildShallow(ops,nums,vals),\n"
    "(ops,nums,deep,...vals)=>deep?build(ops,nums,vals):buildShallow(ops,nums,vals),\n"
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
    "(k,n,l,io)=>[k,n,l,io,undefined]\n"
    "]})()";

}  // namespace

Result<napi_value> createJsHelpers(napi_env env) {
  napi_value script;
  TRY_NAPI(napi_create_string_utf8(env, kSource, sizeof kSource - 1, &script));
  napi_value helpers;
  TRY_NAPI(napi_run_script(env, script, &helpers));
  return helpers;
}
