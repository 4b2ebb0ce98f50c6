// The one text the add-on writes itself: when a callback cannot fetch its
// environment's record, it names the thread on standard error and aborts.
#include "callback.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

pthread_mutex_t fatalLock = PTHREAD_MUTEX_INITIALIZER;

bool writeAll(const char* text, size_t length) {
  while (length > 0) {
    const ssize_t n = write(2, text, length);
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
  pthread_mutex_lock(&fatalLock);
  char digits[24];
  const char* tid = decimal(static_cast<unsigned long long>(syscall(SYS_gettid)),
                            digits + sizeof(digits));
  const char* pieces[] = {"thread ", tid, " panic: ", "napi_get_instance_data failed",
                          "\n", "Unable to dump stack trace: debug info stripped\n"};
  for (const char* piece : pieces) {
    if (!writeText(piece)) break;
  }
  abort();
}
