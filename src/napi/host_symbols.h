// Functions looked up at run time, by name, in the process that loaded the
// add-on or in a library opened by name: dlsym on Linux and macOS,
// GetProcAddress on Windows. For what a host may or may not export (zlib,
// the newer Node-API functions), so that the add-on loads either way.
#pragma once

namespace host_symbols {

// A library to look names up in; null when it could not be opened.
using Library = void*;

// The whole process (on Windows its program: node.exe, which exports
// Node.js's functions).
Library process();
// Opens a library for the life of the process; null on failure, and then
// openFailure() says why.
Library open(const char* name);
const char* openFailure();

// The function of that name, or null.
void (*find(Library library, const char* name))();

template <typename Function>
Function function(Library library, const char* name) {
  return reinterpret_cast<Function>(find(library, name));
}

}  // namespace host_symbols
