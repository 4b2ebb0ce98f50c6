// The one text the add-on writes itself: when a callback cannot fetch its
// environment's record, it names the thread on standard error and aborts.
// The text is fixed, two lines and nothing after them, so it is written here
// rather than through napi_fatal_error, which adds Node.js's own banner and
// a stack trace of its own. (Registration, which can still throw, fails with
// an Error, and with napi_fatal_error only when even that cannot be thrown:
// failLoad in addon.cc.)
#include "callback.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <io.h>
#include <windows.h>
#else
#include <pthread.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif
#endif

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// The thread's number as the system shows it (top, a debugger), and a lock
// that needs no constructor, so that two threads' texts do not mix.
#ifdef _WIN32
SRWLOCK fatalLock = SRWLOCK_INIT;
void lockFatal() { AcquireSRWLockExclusive(&fatalLock); }
unsigned long long threadNumber() { return GetCurrentThreadId(); }
int writeSome(const char* text, size_t length) {
  return _write(2, text, static_cast<unsigned>(length < 65536 ? length : 65536));
}
#else
pthread_mutex_t fatalLock = PTHREAD_MUTEX_INITIALIZER;
void lockFatal() { pthread_mutex_lock(&fatalLock); }
unsigned long long threadNumber() {
#if defined(__linux__)
  return static_cast<unsigned long long>(syscall(SYS_gettid));
#elif defined(__APPLE__)
  uint64_t id = 0;
  pthread_threadid_np(nullptr, &id);
  return id;
#else
  return reinterpret_cast<uintptr_t>(pthread_self());
#endif
}
ssize_t writeSome(const char* text, size_t length) { return write(2, text, length); }
#endif

bool writeAll(const char* text, size_t length) {
  while (length > 0) {
    const auto n = writeSome(text, length);
    if (n <= 0) return false;
    text += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool writeText(const char* text) { return writeAll(text, strlen(text)); }

// Decimal text of a number, into a buffer of at least 21 bytes.
const char* decimal(unsigned long long n, char* end) {
  char* p = end;
  *--p = '\0';
  do {
    *--p = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  return p;
}

}  // namespace

void fatalInstanceData() {
  lockFatal();
  char digits[24];
  const char* tid = decimal(threadNumber(), digits + sizeof(digits));
  const char* pieces[] = {"thread ", tid, " panic: ", "napi_get_instance_data failed",
                          "\n", "Unable to dump stack trace: debug info stripped\n"};
  for (const char* piece : pieces) {
    if (!writeText(piece)) break;
  }
  abort();
}
