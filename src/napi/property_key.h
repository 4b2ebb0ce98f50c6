// Property keys made from UTF-8 or Latin-1 text.
//
// node_api_create_property_key_utf8 and _latin1 make an internalized string,
// which is what the engine wants for property names, but the first
// Node.js 20 releases lack them, and Node.js 20 declares them only under
// NAPI_EXPERIMENTAL. Building
// with NAPI_EXPERIMENTAL would mark the whole module as experimental (a
// different module version, other finalizer rules), and linking them would
// make the add-on fail to load on a Node.js that lacks them. So they are
// looked up by name in the process, once, on every system: where the host
// exports them they are used, and elsewhere the key is made as an ordinary
// string, which names the same property.
#pragma once

#include <node_api.h>

#include <cstddef>

using CreatePropertyKey = napi_status(NAPI_CDECL*)(napi_env env, const char* str, size_t length,
                                                   napi_value* result);

struct PropertyKeyFunctions {
  CreatePropertyKey utf8 = nullptr;    // null where the host lacks it
  CreatePropertyKey latin1 = nullptr;
};

// Looked up on the first call, from any thread.
const PropertyKeyFunctions& propertyKeyFunctions();

inline napi_status createPropertyKeyUtf8(napi_env env, const char* text,
                                         size_t length, napi_value* result) {
  const CreatePropertyKey create = propertyKeyFunctions().utf8;
  if (create != nullptr) return create(env, text, length, result);
  return napi_create_string_utf8(env, text, length, result);
}

inline napi_status createPropertyKeyLatin1(napi_env env, const char* text,
                                           size_t length, napi_value* result) {
  const CreatePropertyKey create = propertyKeyFunctions().latin1;
  if (create != nullptr) return create(env, text, length, result);
  return napi_create_string_latin1(env, text, length, result);
}
