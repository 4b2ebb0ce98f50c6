#include "host_symbols.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#else
#include <dlfcn.h>
#endif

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

namespace host_symbols {

#ifdef _WIN32

Library process() { return GetModuleHandleW(nullptr); }

Library open(const char* name) { return LoadLibraryA(name); }

const char* openFailure() {
  static char text[48];
  snprintf(text, sizeof text, "LoadLibrary error %lu", GetLastError());
  return text;
}

// The cast through void (*)() is the one that function pointer casts allow.
void (*find(Library library, const char* name))() {
  return reinterpret_cast<void (*)()>(GetProcAddress(static_cast<HMODULE>(library), name));
}

#else

Library process() { return RTLD_DEFAULT; }

Library open(const char* name) { return dlopen(name, RTLD_NOW | RTLD_LOCAL); }

const char* openFailure() { return dlerror(); }

void (*find(Library library, const char* name))() {
  return reinterpret_cast<void (*)()>(dlsym(library, name));
}

#endif

}  // namespace host_symbols
