// The single-instance lock: one run at a time writes backups or restores files.
#pragma once

#include <string>

#include "platform/process.h"

using Text = std::u16string;

/// The lock's name, the same for every build.
extern const Text kInstanceName;

/// True when another instance holds the single-instance lock; otherwise this
/// process takes it and holds it until it ends.
bool IsAnotherInstanceRunning();

/// Takes the single-instance lock, waiting up to `seconds` while another
/// instance holds it; false when it stayed held. `held` is the handle to
/// close to let the lock go (null when no lock object could be made, which
/// is no reason not to run).
bool WaitForInstanceLock(int seconds, platform::NamedLock*& held);

/// WaitForInstanceLock, holding the lock until the process ends.
bool HoldInstanceLock(int seconds);
