#include "CEntryPoint.h"

namespace {

/// The process-wide objects exist before the main body runs: the token
/// store reads (or builds) the shared token file at this point.
const bool g_processObjects = (CEntryPoint::CreateProcessObjects(), true);

}  // namespace

int main(int argc, char* argv[])
{
    (void)g_processObjects;
    CEntryPoint::Run(argc, argv);
}
