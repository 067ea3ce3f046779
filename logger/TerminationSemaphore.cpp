/*
 * A function-local static gives every caller the same semaphore object.
 */
#include "TerminationSemaphore.h"

ACE_Semaphore& TerminationSemaphore()
{
    static ACE_Semaphore semaphore(0, USYNC_THREAD, nullptr, nullptr, 0x7fffffff);
    return semaphore;
}
