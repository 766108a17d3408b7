/*
 * Runs a callable on a detached pthread: start_detached passes it to start, which moves it to the
 * heap, and trampoline on the new thread takes it over, runs it and frees it.
 */
#include "platform/thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <memory>

namespace tovrin::platform {
namespace {

void* trampoline(void* arg) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  (*body)();
  return nullptr;
}

Result<pthread_t> start(std::size_t stack_bytes, std::function<void()> body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // pthread_create passes on a single void pointer, hence the heap copy. After a successful start
  // the new thread owns it; it is deleted here only on failure, when trampoline never ran.
  auto* heap = new std::function<void()>(std::move(body));
  pthread_t thread;
  int err = pthread_create(&thread, &attr, trampoline, heap);
  pthread_attr_destroy(&attr);
  if (err != 0) {
    delete heap;
    return fail("could not start a thread: " + os_error_text(err));
  }
  return thread;
}

}  // namespace

Status start_detached(std::size_t stack_bytes, std::function<void()> body) {
  TOVRIN_TRY(thread, start(stack_bytes, std::move(body)));
  (void)thread;
  return {};
}

// The nice value is each thread's own on Linux, named by its thread id.
void lower_this_thread() { (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19); }

}  // namespace tovrin::platform
