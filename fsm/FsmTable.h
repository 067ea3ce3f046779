#pragma once
// Rows of a state machine's transition tables.
//
// A state's transition table is a header row followed by N transition rows:
//   header:     { N, default next state, default job }
//   transition: { signal number, next state, job }
// A job is a member function of the application class that takes the
// engine's signal pointer by reference; setting it to null takes the signal
// over.

#include <cstddef>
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

/// True when a transition table's header row counts the rows that follow it.
/// The engine reads exactly that many rows, so each table is checked at
/// compile time: static_assert(FsmRowCountMatches(kTable), "...").
template <class Control, class Signal, std::size_t N>
constexpr bool FsmRowCountMatches(const SFsmTransition<Control, Signal> (&rows)[N])
{
    return rows[0].signalNumber >= 0 && static_cast<std::size_t>(rows[0].signalNumber) == N - 1;
}
