// Takes two runtime mutexes in one order on one thread and in the other order on a second:
// the thread checker must report the inversion, as it does for the C library's mutexes.
// Run only in the ThreadSanitizer build, where the test passes on that report.
#include <thread>

#include "kvn/msthread.h"

int main() {
  msthread_mutex a, b;
  msthread_mutex_init_raw(&a);
  msthread_mutex_init_raw(&b);
  std::thread([&] {
    msthread_mutex_lock(&a);
    msthread_mutex_lock(&b);
    msthread_mutex_unlock(&b);
    msthread_mutex_unlock(&a);
  }).join();
  std::thread([&] {
    msthread_mutex_enter(&b);
    msthread_mutex_enter(&a);
    msthread_mutex_leave(&a);
    msthread_mutex_leave(&b);
  }).join();
  msthread_mutex_destroy(&b);
  msthread_mutex_destroy(&a);
  return 0;
}
