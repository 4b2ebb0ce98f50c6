/*
 * Asks the running process for two key-making functions by name and keeps the answer, null
 * included.
 */
#include "property_key.h"

#include "host_symbols.h"

namespace {

PropertyKeyFunctions lookUp() {
  const host_symbols::Library process = host_symbols::process();
  PropertyKeyFunctions functions;
  functions.utf8 = host_symbols::function<CreatePropertyKey>(process, "node_api_create_property_key_utf8");
  functions.latin1 = host_symbols::function<CreatePropertyKey>(process, "node_api_create_property_key_latin1");
  return functions;
}

}  // namespace

const PropertyKeyFunctions& propertyKeyFunctions() {
  // Initialization of a local static is thread-safe, so racing first callers share one lookUp.
  static const PropertyKeyFunctions functions = lookUp();
  return functions;
}
