#pragma once
// The network suites' names for the shared test helpers: the trace recorder,
// the recording state machine and the plain UDP listener.

#include "CCaptureTrace.h"
#include "CRecordingFsm.h"
#include "CUdpListener.h"

namespace nettest {

using CRecordingTrace = CCaptureTrace;
using dadutest::CRecordingFsm;
using dadutest::CUdpListener;
using dadutest::FreeUdpPort;

}  // namespace nettest
