#pragma once
// The process's termination semaphore: the main thread blocks on it; only
// the terminate job releases it.

#include <ace/Semaphore.h>

/// Created on first use (the entry point touches it during static
/// initialisation): count 0, maximum 0x7fffffff, thread scope.
ACE_Semaphore& TerminationSemaphore();
