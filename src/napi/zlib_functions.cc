#include "zlib_functions.h"

#include <cstdio>

#include "host_symbols.h"

namespace {

#if defined(_WIN32)
constexpr char kSystemZlib[] = "zlib1.dll";
#elif defined(__APPLE__)
constexpr char kSystemZlib[] = "libz.1.dylib";
#else
constexpr char kSystemZlib[] = "libz.so.1";
#endif

using host_symbols::Library;
using ZlibVersion = const char* (*)();

// All four symbols from one place (compress2 and uncompress2 are in every
// zlib since 1.2.9), and zlibVersion saying 1.x: a process may well export
// a `compress2` of its own that is not zlib's.
bool resolveFrom(Library library, ZlibFunctions& out) {
  const auto version = host_symbols::function<ZlibVersion>(library, "zlibVersion");
  out.compress2 = host_symbols::function<ZlibFunctions::Compress2>(library, "compress2");
  out.compressBound = host_symbols::function<ZlibFunctions::CompressBound>(library, "compressBound");
  out.uncompress2 = host_symbols::function<ZlibFunctions::Uncompress2>(library, "uncompress2");
  return version != nullptr && version()[0] == '1' && out.compress2 != nullptr &&
         out.compressBound != nullptr && out.uncompress2 != nullptr;
}

ZlibFunctions resolve() {
  ZlibFunctions functions;
  if (resolveFrom(host_symbols::process(), functions)) return functions;
  // Kept open for the life of the process, like the add-on itself.
  const Library library = host_symbols::open(kSystemZlib);
  if (library != nullptr && resolveFrom(library, functions)) return functions;

  static char message[512];
  const char* reason = library == nullptr ? host_symbols::openFailure() : "it lacks compress2 or uncompress2";
  snprintf(message, sizeof message,
           "zlib is not available: the process exports none, and %s could not be used (%s)",
           kSystemZlib, reason != nullptr ? reason : "unknown reason");
  return ZlibFunctions{nullptr, nullptr, nullptr, message};
}

}  // namespace

const ZlibFunctions& zlibFunctions() {
  static const ZlibFunctions functions = resolve();
  return functions;
}
