#pragma once
// Rows of a state machine's transition tables.
//
// A state's transition table is a header row followed by N transition rows:
//   header:     { N, default next state, default job }
//   transition: { signal number, next state, job }
// A job is a member function of the application class that takes the
// engine's signal pointer by reference; setting it to null takes the signal
// over.

#include <cstdint>

template <class Control, class Signal>
struct SFsmTransition {
    using Job = void (Control::*)(Signal*&);
    int32_t signalNumber;  ///< row count in the header row
    uint32_t nextState;    ///< default next state in the header row
    Job job;               ///< default job in the header row
};

template <class Control, class Signal>
struct SFsmState {
    const SFsmTransition<Control, Signal>* transitions;  ///< header row first
    const char* name;
};
