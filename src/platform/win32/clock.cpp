// The clocks on Windows: local wall-clock time, the monotonic count, sleeping.
#include "platform/clock.h"

#include <windows.h>
#include <mmsystem.h>

#include <atomic>

namespace platform {

LocalTimeFields CurrentLocalTime() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  LocalTimeFields result;
  result.year = now.wYear;
  result.month = now.wMonth;
  result.day = now.wDay;
  result.hour = now.wHour;
  result.minute = now.wMinute;
  result.second = now.wSecond;
  return result;
}

long long MonotonicMilliseconds() { return static_cast<long long>(GetTickCount64()); }

void SleepMilliseconds(unsigned int milliseconds) {
  // Without a finer timer a short sleep lasts a whole tick of about 16 ms.
  // The resolution is raised once and kept until the process ends.
  static std::atomic<bool> raised{false};
  if (!raised.exchange(true)) timeBeginPeriod(1);
  Sleep(milliseconds);
}

}  // namespace platform
