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
      "(a,i,n,t,h)=>{let k=0;for(;i<n;i++){const x=a[i];"
      "if(typeof x!=='number'){h[0]=x;return k}t[k++]=x}return k}\n"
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
