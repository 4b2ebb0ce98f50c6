#include "js_helpers.h"

#include <cstring>

#include "allocator.h"

namespace {

// Appends text to a fixed block; remembers when it ran out of room.
struct SourceText {
  Block block;
  size_t length = 0;
  bool overflow = false;

  void add(const char* text) {
    const size_t n = strlen(text);
    if (length + n > block.length) {
      overflow = true;
      return;
    }
    memcpy(block.data + length, text, n);
    length += n;
  }
  void add(uint32_t number) {
    char digits[12];
    char* p = digits + sizeof digits;
    *--p = '\0';
    do {
      *--p = static_cast<char>('0' + number % 10);
      number /= 10;
    } while (number != 0);
    add(p);
  }
};

// "(k0,v0,k1,v1)=>({[k0]:v0,[k1]:v1})" for n pairs.
void addObjectMaker(SourceText& out, uint32_t n) {
  out.add("(");
  for (uint32_t i = 0; i < n; ++i) {
    out.add(i == 0 ? "k" : ",k");
    out.add(i);
    out.add(",v");
    out.add(i);
  }
  out.add(")=>({");
  for (uint32_t i = 0; i < n; ++i) {
    out.add(i == 0 ? "[k" : ",[k");
    out.add(i);
    out.add("]:v");
    out.add(i);
  }
  out.add("})");
}

constexpr size_t kSourceRoom = 64 * 1024;

}  // namespace

Result<napi_value> createJsHelpers(napi_env env) {
  TRY_ASSIGN(const Block block, systemAllocator.allocBytes(kSourceRoom));
  SourceText source{block};
  source.add("'use strict';[");
  for (uint32_t n = 0; n <= helper::kMaxObjectPairs; ++n) {
    addObjectMaker(source, n);
    source.add(",\n");
  }
  source.add(
      "(...xs)=>xs,\n"
      "(a,...xs)=>{a.push(...xs)},\n"
      "(t)=>{const n=t.length,a=[];for(let i=0;i<n;i++)a.push(t[i]);return a},\n"
      // (source, names, buffers): see run_reader.h. Short ASCII strings are
      // written as bytes; other strings are joined into the returned text.
      "(s,names,b)=>{const kinds=b[0],nums=b[1],lens=b[2],io=b[3],u8=b[5],cap=u8.length;"
      "let t='',k=0,n=0,l=0,p=0,i=io[0];const to=io[1];"
      "for(;i<to;i++){let v;"
      "if(names!==undefined){const key=names[i];"
      "if(typeof key==='number'){kinds[k++]=3;nums[n++]=key}"
      "else{const e=key.length;let j=-1;"
      "if(e<=32&&p+e<=cap){for(j=0;j<e;j++){const c=key.charCodeAt(j);if(c>127)break;u8[p+j]=c}}"
      "if(j===e){kinds[k++]=6;lens[l++]=e;p+=e}"
      "else{if(e!==0&&(key.charCodeAt(e-1)&0xFC00)===0xD800){kinds[k++]=7;b[4]=key;break}"
      "kinds[k++]=4;lens[l++]=e;t+=key}}"
      "v=s[key]}else v=s[i];"
      "switch(typeof v){"
      "case'number':kinds[k++]=3;nums[n++]=v;continue;"
      "case'string':{const e=v.length;let j=-1;"
      "if(e<=32&&p+e<=cap){for(j=0;j<e;j++){const c=v.charCodeAt(j);if(c>127)break;u8[p+j]=c}}"
      "if(j===e){kinds[k++]=6;lens[l++]=e;p+=e;continue}"
      "if(e!==0&&(v.charCodeAt(e-1)&0xFC00)===0xD800)break;"
      "kinds[k++]=4;lens[l++]=e;t+=v;continue}"
      "case'boolean':kinds[k++]=v?2:1;continue;"
      "case'undefined':kinds[k++]=0;continue;"
      "case'object':if(v===null){kinds[k++]=0;continue}}"
      "kinds[k++]=5;b[4]=v;break}"
      "io[2]=k;io[3]=t.length;return t}\n"
      "]");
  napi_value script = nullptr;
  napi_status status = source.overflow ? napi_generic_failure : napi_ok;
  if (status == napi_ok) {
    status = napi_create_string_utf8(env, reinterpret_cast<const char*>(block.data),
                                     source.length, &script);
  }
  systemAllocator.release(block);
  TRY_NAPI(status);
  napi_value helpers;
  TRY_NAPI(napi_run_script(env, script, &helpers));
  return helpers;
}
