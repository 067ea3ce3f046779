#pragma once
// The one owner of a queued or dispatched signal. Deleting a signal never
// releases its payload, so the queues, the timer list and the engine hold
// their signals in this handle: destroying it discards the signal together
// with whatever payload is still in it. A job that keeps the payload moves it
// out first (CVSXSignal::TakePayload), which leaves nothing to free twice.

#include "CFsmBase.h"

#include <memory>

/// Deleter of a signal handle: CFsmBase::DiscardSignal.
struct SDiscardSignal {
    void operator()(CFsmSignal* signal) const { CFsmBase::DiscardSignal(signal); }
};

/// An owned signal of static type Signal (CVSXSignal, CFsmTimeSignal, ...).
template <class Signal>
using SignalHandle = std::unique_ptr<Signal, SDiscardSignal>;
