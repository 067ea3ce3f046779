#include "CEntryPoint.h"

#include <malloc.h>

namespace {

/// Each batch of datagrams is one block, freed once it is written. With the
/// allocator's default trim threshold the top of the heap went back to the
/// kernel and was faulted in (and zeroed) again for the next batches: about
/// one page fault per five datagrams of 1400 bytes under load. Up to 16 MiB
/// of freed memory stays with each arena instead, and blocks up to 8 MiB
/// (batches of the largest datagrams) come from the heap, not from mmap.
const bool g_allocatorTuned = (mallopt(M_MMAP_THRESHOLD, 8 << 20), mallopt(M_TRIM_THRESHOLD, 16 << 20), true);

/// The process-wide objects exist before the main body runs: the token
/// store reads (or builds) the shared token file at this point.
const bool g_processObjects = (CEntryPoint::CreateProcessObjects(), true);

}  // namespace

int main(int argc, char* argv[])
{
    (void)g_allocatorTuned;
    (void)g_processObjects;
    CEntryPoint::Run(argc, argv);
}
