// thb-hold-lock SECONDS: takes the token store's lock (bytes 0..255 of
// "c:\temp\token.lck" under VSX_ROOT) as another process of the survey system
// does while it works on the token file, prints "held", keeps it SECONDS,
// then ends.

#include "CByteRangeLock.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: thb-hold-lock SECONDS\n");
        return 2;
    }
    const double seconds = std::atof(argv[1]);
    CByteRangeLock lock;
    if (!lock.Create("c:\\temp\\token.lck")) {
        std::perror("thb-hold-lock: c:\\temp\\token.lck");
        return 1;
    }
    // The logger may hold it for a moment: try for up to 10 s.
    bool held = false;
    for (int i = 0; i < 1000 && !(held = lock.TryLock(0, 256)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!held) {
        std::fprintf(stderr, "thb-hold-lock: the token lock stays taken\n");
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    return 0;
}
