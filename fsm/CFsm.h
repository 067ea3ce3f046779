#pragma once
// A table-driven state machine: its current state, its state table and the
// signal name table used by the trace. The running part (queues, threads,
// timers) is CApplFsm.
// Thread affinity: the current state and the tables belong to the dispatch
// thread once the machine runs.

#include "CFsmBase.h"
#include "FsmSignalNames.h"
#include "FsmTable.h"

#include <cstdint>

template <class Control, class Signal>
class CFsm : public CFsmBase {
public:
    using State = SFsmState<Control, Signal>;
    using Transition = SFsmTransition<Control, Signal>;

    CFsm(const char* machineName, uint32_t initialState, LogTrace* traceLog, unsigned debugMask)
        : CFsmBase(machineName, traceLog, debugMask), m_currentState(initialState)
    {
    }

    ~CFsm() override = default;

    uint32_t GetCurrentState() const { return m_currentState; }
    const char* StateName(uint32_t state) const { return m_stateTable[state - 1].name; }
    const SFsmSignalName* GetSignalNames() const { return m_signalNames; }

protected:
    uint32_t m_currentState;
    const State* m_stateTable = nullptr;
    Signal** m_currentSignal = nullptr;
    const SFsmSignalName* m_signalNames = g_fsmSignalNames;
    char m_dispatchLine[503] = {};
};
