#pragma once

#include <QString>

namespace vantlo {

// This program's own crash report: a fatal signal (SEGV, BUS, ILL, FPE, ABRT) is caught on
// an alternate stack and written, with async-signal-safe calls only, into a file opened and
// mostly formatted at start, "<folder>/Quorvane-<pid>.ips.part"; the handler completes it,
// flushes it, renames it to ".ips" and lets the signal kill the process as before.
class NativeCrashHandler {
public:
    struct Options {
        QString folder;                      // "<support>/diagnostics/crash-reports"
        QString appName = QStringLiteral("Quorvane");
        QString appVersion;                  // "1.4.0+25"
        QString osVersion;                   // "Debian GNU/Linux 12 (bookworm)"
        QString executablePath;              // the running program
    };

    // False when the file cannot be opened; then no handler is installed. Call once, early,
    // on the main thread.
    static bool install(const Options& options);
    // Records the loaded modules again (plug-ins loaded since install).
    static void refreshModules();
    // A clean exit: the handlers go and the unfinished file is deleted.
    static void uninstallOnCleanExit();
    static bool installed();
    // The unfinished report's path, empty when not installed.
    static QString partPath();
};

// The signals both this program's handler and the child-process reports treat as crashes.
bool isFaultSignal(int signal);
// "SIGSEGV" for 11; "SIG<number>" for others.
QString signalName(int signal);

// Writes the report of a helper program (ffmpeg, ffprobe, whisper-cli) that died of a fault
// signal, in the form the scanner reads, without frames. Returns the file's path, empty on
// failure.
QString writeChildCrashReport(const QString& folder, const QString& program, int signal, const QString& appVersion,
                              const QString& osVersion);

// Makes every media child that dies of a fault signal we did not send leave a report in folder.
void installChildCrashReports(const QString& folder, const QString& appVersion, const QString& osVersion);

// The PRETTY_NAME of /etc/os-release (or /usr/lib/os-release), else "Linux".
QString operatingSystemName();

}  // namespace vantlo
