#include "zlib_functions.h"

#ifdef _WIN32

// On Windows node.lib, which node-gyp links, exports Node's zlib.
const ZlibFunctions& zlibFunctions() {
  static const ZlibFunctions functions{&::compress2, &::compressBound, &::uncompress2, nullptr};
  return functions;
}

#else

#include <dlfcn.h>

#include <cstdio>

// glibc 2.34 moved dlopen, dlsym and dlerror from libdl into libc under a new
// symbol version, so a binary linked here would refuse to load on an older
// glibc (Debian 11, RHEL 8). Binding the first versions keeps the prebuilt
// binary loadable there: every glibc still has them, in libc since 2.34 and
// in libdl before, which Node.js, Bun and Deno all load.
#if defined(__GLIBC__)
#if defined(__x86_64__)
#define ETF_GLIBC_DL_VERSION "GLIBC_2.2.5"
#elif defined(__aarch64__)
#define ETF_GLIBC_DL_VERSION "GLIBC_2.17"
#endif
#endif
#ifdef ETF_GLIBC_DL_VERSION
__asm__(".symver dlopen,dlopen@" ETF_GLIBC_DL_VERSION);
__asm__(".symver dlsym,dlsym@" ETF_GLIBC_DL_VERSION);
__asm__(".symver dlerror,dlerror@" ETF_GLIBC_DL_VERSION);
#endif

namespace {

#ifdef __APPLE__
constexpr char kSystemZlib[] = "libz.1.dylib";
#else
constexpr char kSystemZlib[] = "libz.so.1";
#endif

using ZlibVersion = decltype(&::zlibVersion);

template <typename Function>
Function symbol(void* handle, const char* name) {
  return reinterpret_cast<Function>(dlsym(handle, name));
}

// All four symbols from one place (compress2 and uncompress2 are in every
// zlib since 1.2.9), and zlibVersion saying 1.x: a process
// may well export a `compress` of its own that is not zlib's.
bool resolveFrom(void* handle, ZlibFunctions& out) {
  const auto version = symbol<ZlibVersion>(handle, "zlibVersion");
  out.compress2 = symbol<decltype(out.compress2)>(handle, "compress2");
  out.compressBound = symbol<decltype(out.compressBound)>(handle, "compressBound");
  out.uncompress2 = symbol<decltype(out.uncompress2)>(handle, "uncompress2");
  return version != nullptr && version()[0] == '1' && out.compress2 != nullptr &&
         out.compressBound != nullptr && out.uncompress2 != nullptr;
}

ZlibFunctions resolve() {
  ZlibFunctions functions;
  if (resolveFrom(RTLD_DEFAULT, functions)) return functions;
  // Kept open for the life of the process, like the add-on itself.
  void* handle = dlopen(kSystemZlib, RTLD_NOW | RTLD_LOCAL);
  if (handle != nullptr && resolveFrom(handle, functions)) return functions;

  static char message[512];
  const char* reason = handle == nullptr ? dlerror() : "it lacks compress2 or uncompress2";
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

#endif
