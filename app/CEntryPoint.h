#pragma once
// The process's main body: start-up, the wait for the terminate command and
// the shutdown. Every path ends the process here, with exit() (or
// quick_exit() when a job may still run): nowhere else does the process end.

class CTHBControl;

class CEntryPoint {
public:
    /// Creates the process-wide objects (database, message service, token
    /// store, termination semaphore); main.cpp calls it during static
    /// initialisation.
    static void CreateProcessObjects();

    /// Runs the process. Never returns.
    [[noreturn]] static void Run(int argc, char* argv[]);

    /// Reacts to SIGINT (2) or SIGTERM (15): prints the line and, while the
    /// logger exists, posts the terminate command to it. Runs on the signal
    /// relay thread.
    static void OnTerminationSignal(int signalNumber);

private:
    static void ConfigureLogging();
};
