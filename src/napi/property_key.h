// Property keys made from UTF-8 text.
//
// node_api_create_property_key_utf8 makes an internalized string, which is
// what the engine wants for property names, but Node.js 20 declares it only
// under NAPI_EXPERIMENTAL. Building with NAPI_EXPERIMENTAL would mark the
// whole module as experimental (a different module version, other finalizer
// rules), and linking it strongly would make the add-on fail to load on a
// Node.js that lacks the symbol. So the add-on declares it weakly: where the
// host exports it the call is used, and elsewhere the address is null and the
// key is made as an ordinary string, which names the same property.
#pragma once

#include <node_api.h>

extern "C" napi_status NAPI_CDECL node_api_create_property_key_utf8(
    napi_env env, const char* str, size_t length, napi_value* result)
    __attribute__((weak));
extern "C" napi_status NAPI_CDECL node_api_create_property_key_latin1(
    napi_env env, const char* str, size_t length, napi_value* result)
    __attribute__((weak));

inline napi_status createPropertyKeyUtf8(napi_env env, const char* text,
                                         size_t length, napi_value* result) {
  if (node_api_create_property_key_utf8 != nullptr) {
    return node_api_create_property_key_utf8(env, text, length, result);
  }
  return napi_create_string_utf8(env, text, length, result);
}

inline napi_status createPropertyKeyLatin1(napi_env env, const char* text,
                                           size_t length, napi_value* result) {
  if (node_api_create_property_key_latin1 != nullptr) {
    return node_api_create_property_key_latin1(env, text, length, result);
  }
  return napi_create_string_latin1(env, text, length, result);
}
