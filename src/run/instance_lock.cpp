// The single-instance lock: one run at a time writes backups or restores files.
#include "run/instance_lock.h"

#include "platform/clock.h"

const Text kInstanceName = u"Quillfort by Tamsel Ardy";

namespace {

// How often a waiting batch run tries the lock again.
constexpr int kLockRetryMilliseconds = 100;

// The lock a run holds until the process ends, however it ends; it is never
// closed.
platform::NamedLock* g_heldToTheEnd = nullptr;

}  // namespace

bool IsAnotherInstanceRunning() {
  bool alreadyExists = false;
  platform::NamedLock* lock = platform::CreateNamedLock(kInstanceName, alreadyExists);
  if (lock != nullptr && alreadyExists) {
    platform::CloseNamedLock(lock);
    return true;
  }
  g_heldToTheEnd = lock;
  return false;
}

bool WaitForInstanceLock(int seconds, platform::NamedLock*& held) {
  held = nullptr;
  const long long deadline =
      platform::MonotonicMilliseconds() + static_cast<long long>(seconds) * 1000;
  for (;;) {
    bool alreadyExists = false;
    platform::NamedLock* lock = platform::CreateNamedLock(kInstanceName, alreadyExists);
    if (lock == nullptr || !alreadyExists) {
      held = lock;
      return true;
    }
    platform::CloseNamedLock(lock);
    if (platform::MonotonicMilliseconds() >= deadline) return false;
    platform::SleepMilliseconds(kLockRetryMilliseconds);
  }
}

bool HoldInstanceLock(int seconds) {
  platform::NamedLock* held = nullptr;
  if (!WaitForInstanceLock(seconds, held)) return false;
  g_heldToTheEnd = held;
  return true;
}
