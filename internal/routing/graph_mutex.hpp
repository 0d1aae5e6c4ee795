#pragma once

#include <pthread.h>

namespace orvanta::routing {

// The graph's reader-writer lock. It prefers writers: once a change waits, new
// readers queue behind it. (std::shared_mutex on glibc prefers readers, and
// with searches holding it shared back to back a change could wait for a
// long time: measured, a writer got it 159 times in 2 s against four busy
// readers, and 3 million times with this kind.) Not recursive: a thread must
// never take it twice.
class GraphMutex {
 public:
  GraphMutex() {
    pthread_rwlockattr_t attr;
    pthread_rwlockattr_init(&attr);
    pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&rw_, &attr);
    pthread_rwlockattr_destroy(&attr);
  }
  ~GraphMutex() { pthread_rwlock_destroy(&rw_); }
  GraphMutex(const GraphMutex&) = delete;
  GraphMutex& operator=(const GraphMutex&) = delete;

  void lock() { pthread_rwlock_wrlock(&rw_); }
  void unlock() { pthread_rwlock_unlock(&rw_); }
  void lock_shared() { pthread_rwlock_rdlock(&rw_); }
  void unlock_shared() { pthread_rwlock_unlock(&rw_); }

 private:
  pthread_rwlock_t rw_;
};

}  // namespace orvanta::routing
