#include "CEntryPoint.h"

#include "CCommandLine.h"
#include "CDBoperations.h"
#include "CGetToken.h"
#include "CGuardedPointer.h"
#include "CInstanceLock.h"
#include "CMessages.h"
#include "CPlatformPath.h"
#include "CSignalRelay.h"
#include "CTHBControl.h"
#include "CVSXSignal.h"
#include "FsmSignalNumbers.h"
#include "LogTrace/LogTrace.h"
#include "TerminationSemaphore.h"

#include <QFile>
#include <QString>

#include <ace/Init_ACE.h>
#include <log4cplus/configurator.h>
#include <log4cplus/hierarchy.h>
#include <log4cplus/helpers/loglog.h>
#include <log4cplus/initializer.h>
#include <log4cplus/logger.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace {

/// The running logger; null before it exists and once shutdown begins. The
/// signal handler posts to it under the guard, so the main thread never
/// deletes it under the handler.
CGuardedPointer<CTHBControl> g_currentLogger;

}  // namespace

void CEntryPoint::CreateProcessObjects()
{
    CDBoperations::Process();
    CMessages::Process();
    CGetToken::Process();
    TerminationSemaphore();
}

void CEntryPoint::OnTerminationSignal(int signalNumber)
{
    std::fputs(signalNumber == SIGINT ? "\nCleaning up after ctrl-C\n"
                                      : "\nCleaning up after termination by OP system.\n",
               stdout);
    std::fflush(stdout);
    const auto logger = g_currentLogger.Use();
    if (logger == nullptr)
        return;
    static const char kTerminate[] = "$THVSX,24,\n\r";
    logger->PostExternal(CVSXSignal::WithCopy(THVSX_24, kTerminate, sizeof kTerminate - 1));
}

void CEntryPoint::ConfigureLogging()
{
    log4cplus::initialize();
    std::string path =
        CPlatformPath::ToNative(CGetToken::programDataPath() + "/log4cplus_configureGeneric.ini");
    if (!QFile::exists(QString::fromLocal8Bit(path.c_str())))
        path = "log4cplus_configureGeneric.ini";
    log4cplus::PropertyConfigurator::doConfigure(LOG4CPLUS_STRING_TO_TSTRING(path),
                                                 log4cplus::Logger::getDefaultHierarchy(), 0);
}

void CEntryPoint::Run(int argc, char* argv[])
{
    // Before any thread starts: only the relay thread takes Ctrl-C and
    // termination requests, so none waits on a thread blocked in a receive.
    CSignalRelay::ReserveSignals();
    ACE::init();
    ConfigureLogging();

    CSignalRelay relay(&CEntryPoint::OnTerminationSignal);
    if (!relay.Install()) {
        CSignalRelay::ReleaseSignals();
        std::fprintf(stderr, "\nDADUdazav: Ctrl-C and termination requests cannot be handled.\n");
    }

    const std::string joined = CCommandLine::Join(argc, argv);
    const CCommandLine::Options options = CCommandLine::Read(argc, argv);

    if (options.help) {
        CCommandLine::PrintHelp();
        std::getchar();
        std::exit(0);
    }
    if (options.failures > 0) {
        CCommandLine::PrintUsage();
        if (options.debugMask != 0) {
            CCommandLine::PrintPressAKey();
            std::getchar();
        }
        std::exit(0);
    }
    // Before anything is bound: a second logger of this name would share
    // nothing with the first but its commands and its operator messages.
    static CInstanceLock instance;
    bool taken = false;
    std::string error;
    if (!instance.Acquire(options.processName, taken, error)) {
        if (taken)
            std::fprintf(stderr, "DADUdazav: a logger named %s is already running on this host.\n",
                         options.processName.c_str());
        else
            std::fprintf(stderr, "DADUdazav: cannot make sure no other logger named %s runs: %s.\n",
                         options.processName.c_str(), error.c_str());
        std::exit(1);
    }
    CCommandLine::PrintSummary(options);

    LogTrace* trace = nullptr;
    if (options.debugMask != 0) {
        trace = new LogTrace(options.traceFile.c_str(), 1000000);
        trace->Reserved1();
        trace->SetConsoleEcho(options.noConsole ? 0 : 1);
    }

    CDBoperations& database = CDBoperations::Process();
    CMessages::Process().setDatabase(&database);
    database.connect("RIZIDO", "diugxdk", "kestro5", nullptr);
    CMessages::Process().loadMessageTypes();

    uint32_t version = static_cast<uint32_t>(-1);
    char* versionName = nullptr;
    database.getVersion(version, versionName);
    if (trace) {
        trace->Append("DATABASE INFO: ver. %i, proc. %s\n", static_cast<int>(version),
                      versionName ? versionName : "");
        trace->Append("argv = [%s]\n", joined.c_str());
    }
    delete[] versionName;

    CTHBControl* logger = new CTHBControl(options.processName.c_str(), CTHBControl::IDLE, trace,
                                          options.debugMask);
    if (const std::optional<int> status = logger->FatalExitStatus())
        std::exit(*status);
    g_currentLogger.Set(logger);
    logger->StartFsm(0);
    if (const std::optional<int> status = logger->FatalExitStatus()) {
        // A receiver could not bind. No job has run yet: the framework's
        // threads stop at once, and none is left under the static destructors.
        g_currentLogger.Set(nullptr);
        if (!logger->StopThreads())
            std::quick_exit(*status);
        std::exit(*status);
    }
    logger->StartReporting();

    TerminationSemaphore().acquire();

    // The teardown still traces after the library is shut down; its events
    // are dropped quietly (the console copy remains).
    log4cplus::helpers::LogLog::getLogLog()->setQuietMode(true);
    log4cplus::deinitialize();
    // A second Ctrl-C during shutdown only prints its line.
    g_currentLogger.Set(nullptr);
    if (!logger->Shutdown()) {
        // A job still runs and may use the log file, the database or the
        // token store: no static destructor may run under it.
        std::quick_exit(0);
    }
    delete logger;
    delete trace;
    std::exit(0);
}
