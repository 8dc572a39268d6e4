/*
 * Writes a crash report when a fatal signal hits this process, and one for a child process that
 * died of such a signal. Work that allocates is done beforehand: prepare turns the options and
 * loaded modules into ready JSON pieces, and install arms the handlers and then opens the file.
 * The handler fills in time, signal and frame addresses, then renames the file. Handler and normal
 * code share file-level globals, so install must come first, refreshModules swaps in a new
 * snapshot, and uninstallOnCleanExit removes the handlers before it closes the file.
 */
#include "vantlo/diagnostics/native_crash_handler.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <atomic>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "quorvane_engine/export/child_process.h"
#include "quorvane_engine/utils/private_files.h"
#include "quorvane_engine/utils/json_util.h"

namespace vantlo {

namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kMaxFrames = 64;

struct ModuleRange {
    uintptr_t start;
    uintptr_t end;
    uintptr_t base;  // load bias: offsets are relative to it
};

// Everything the handler needs, made before any crash; the handler only reads it.
struct Prepared {
    std::string headerPrefix;  // the header up to the timestamp's digits
    std::string bodyPrefix;    // from the end of the timestamp to the signal name
    std::string framesPrefix;  // from after the signal name to the first frame
    // A module's position here is the imageIndex written into the report, so it must match the
    // order of usedImages in framesPrefix.
    std::vector<ModuleRange> modules;
};

// Replaced as a whole and never edited in place, so a handler that has loaded the pointer keeps a
// consistent set of prefixes and modules.
std::atomic<Prepared*> g_prepared{nullptr};
int g_fd = -1;
// Plain arrays, because the handler may not allocate or convert a QString to get at its paths.
char g_partPath[4096];
char g_finalPath[4096];
std::atomic<bool> g_entered{false};
bool g_installed = false;
QString g_partPathText;
NativeCrashHandler::Options g_options;
struct sigaction g_previous[sizeof(kFaultSignals) / sizeof(int)];

// --- async-signal-safe helpers --------------------------------------------------------

void writeAll(int fd, const char* data, size_t size) {
    // write may take only part of the data or be interrupted by a signal, so the loop goes on from
    // where it stopped. Another error gives up silently, since a handler has nobody to report to.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

void writeText(int fd, const char* text) { writeAll(fd, text, std::strlen(text)); }

void writeUnsigned(int fd, unsigned long long value, int minDigits = 1) {
    char buffer[24];
    int i = sizeof(buffer);
    // Fills the buffer from its end with at least one digit: 7 with minDigits 2 becomes "07", and
    // 0 becomes "0". The largest 64-bit value has 20 digits, so 24 bytes are enough.
    do {
        buffer[--i] = static_cast<char>('0' + value % 10);
        value /= 10;
        --minDigits;
    } while (value != 0 || minDigits > 0);
    writeAll(fd, buffer + i, sizeof(buffer) - static_cast<size_t>(i));
}

void writeSigned(int fd, long long value) {
    if (value < 0) {
        writeText(fd, "-");
        // Adding 1 before negating keeps the smallest long long from overflowing. For -1 the sum
        // is 0, negated still 0, and the unsigned plus 1 gives the 1 that follows the minus sign.
        writeUnsigned(fd, static_cast<unsigned long long>(-(value + 1)) + 1);
    } else {
        writeUnsigned(fd, static_cast<unsigned long long>(value));
    }
}

// "YYYY-MM-DD HH:MM:SS.00 +0000" without gmtime, which is not async-signal-safe.
void writeTimestamp(int fd) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const long long seconds = now.tv_sec;
    long long days = seconds / 86400;
    long long rest = seconds % 86400;
    // Division rounds toward zero, so a clock set before 1970 gives a negative rest: -1 second
    // becomes day -1 with 86399 seconds.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Civil date from days since 1970-01-01 (proleptic Gregorian).
    days += 719468;
    // Counts in 400-year cycles of 146097 days, with years that start in March so the leap day
    // comes last. One day after 1970-01-01, days is 719469 here, which gives era 4, doe 135081,
    // yoe 369, doy 307 and mp 10. That makes day 2, month 1 and, after the step for January and
    // February, year 1970.
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long doe = days - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long year = yoe + era * 400;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long day = doy - (153 * mp + 2) / 5 + 1;
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    if (month <= 2) ++year;
    writeUnsigned(fd, static_cast<unsigned long long>(year), 4);
    writeText(fd, "-");
    writeUnsigned(fd, static_cast<unsigned long long>(month), 2);
    writeText(fd, "-");
    writeUnsigned(fd, static_cast<unsigned long long>(day), 2);
    writeText(fd, " ");
    writeUnsigned(fd, static_cast<unsigned long long>(rest / 3600), 2);
    writeText(fd, ":");
    writeUnsigned(fd, static_cast<unsigned long long>(rest / 60 % 60), 2);
    writeText(fd, ":");
    writeUnsigned(fd, static_cast<unsigned long long>(rest % 60), 2);
    writeText(fd, ".");
    writeUnsigned(fd, static_cast<unsigned long long>(now.tv_nsec / 10'000'000), 2);
    writeText(fd, " +0000");
}

const char* signalText(int signal) {
    switch (signal) {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGILL: return "SIGILL";
        case SIGFPE: return "SIGFPE";
        case SIGABRT: return "SIGABRT";
        default: return "SIGUNKNOWN";
    }
}

void onFatalSignal(int signal, siginfo_t*, void*) {
    // A second fault (in here, or on another thread) only dies.
    if (!g_entered.exchange(true)) {
        const Prepared* prepared = g_prepared.load();
        const int fd = g_fd;
        if (prepared != nullptr && fd >= 0) {
            void* frames[kMaxFrames];
            const int count = ::backtrace(frames, kMaxFrames);
            writeAll(fd, prepared->headerPrefix.data(), prepared->headerPrefix.size());
            writeTimestamp(fd);
            writeAll(fd, prepared->bodyPrefix.data(), prepared->bodyPrefix.size());
            writeText(fd, signalText(signal));
            writeAll(fd, prepared->framesPrefix.data(), prepared->framesPrefix.size());
            for (int i = 0; i < count; ++i) {
                const auto address = reinterpret_cast<uintptr_t>(frames[i]);
                // Index -1 with base 0 marks an address in no known module: the offset is then the
                // plain address, and the parser names the image "unknown".
                long long index = -1;
                uintptr_t base = 0;
                for (size_t m = 0; m < prepared->modules.size(); ++m) {
                    if (address >= prepared->modules[m].start && address < prepared->modules[m].end) {
                        index = static_cast<long long>(m);
                        base = prepared->modules[m].base;
                        break;
                    }
                }
                writeText(fd, i == 0 ? "{\"imageIndex\":" : ",{\"imageIndex\":");
                writeSigned(fd, index);
                writeText(fd, ",\"imageOffset\":");
                // Relative to the load bias, so it doesn't depend on where the module was loaded:
                // address 0x1234 with base 0x1000 gives 564.
                writeUnsigned(fd, address - base);
                writeText(fd, "}");
            }
            // Closes, in order, the frames array, the thread, the threads array and the body. The
            // rename is last, so the file keeps its .part name while it is still being written.
            writeText(fd, "]}]}\n");
            ::fsync(fd);
            ::close(fd);
            ::rename(g_partPath, g_finalPath);
        }
    }
    // SA_RESETHAND restored the default action: the signal now ends the process as it would have.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// --- preparation (normal code) ------------------------------------------------------------

struct ModuleScan {
    std::vector<ModuleRange> ranges;
    std::vector<std::string> names;
    QString appName;
};

// Called once for each loaded object; returning 0 lets the walk go on. The range runs from the
// lowest to the highest loadable segment: with bias 0x1000, segments at 0 (size 0x200) and 0x400
// (size 0x100) give 0x1000 to 0x1500.
int collectModule(dl_phdr_info* info, size_t, void* data) {
    auto* scan = static_cast<ModuleScan*>(data);
    uintptr_t low = UINTPTR_MAX;
    uintptr_t high = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto& header = info->dlpi_phdr[i];
        if (header.p_type != PT_LOAD) continue;
        const uintptr_t start = info->dlpi_addr + header.p_vaddr;
        low = std::min(low, start);
        high = std::max(high, static_cast<uintptr_t>(start + header.p_memsz));
    }
    if (low >= high) return 0;
    // The walk visits the program itself first, so an empty list identifies it. Later entries
    // without a name are skipped before either list grows.
    const bool main = scan->ranges.empty();
    const char* name = info->dlpi_name != nullptr ? info->dlpi_name : "";
    if (!main && *name == '\0') return 0;
    scan->ranges.push_back({low, high, info->dlpi_addr});
    // The program itself carries the product's name; libraries their file names (no folders).
    scan->names.push_back(main ? scan->appName.toStdString() : QFileInfo(QString::fromLocal8Bit(name)).fileName().toStdString());
    return 0;
}

// Gives a quoted and escaped value, so quotes or line breaks in it can't break the JSON or split
// the one-line header.
std::string jsonText(const QString& text) { return quorvane::Json(text.toStdString()).dump(); }

Prepared* prepare(const NativeCrashHandler::Options& options) {
    ModuleScan scan;
    scan.appName = options.appName;
    ::dl_iterate_phdr(collectModule, &scan);

    auto* prepared = new Prepared;
    prepared->modules = scan.ranges;
    // The three prefixes are cut where the handler inserts timestamp, signal and frames. The
    // second and third start with the characters that close the value before them, so the pieces
    // fit only in the order the handler writes them.
    prepared->headerPrefix = "{\"app_name\":" + jsonText(options.appName) + ",\"app_version\":" +
                             jsonText(options.appVersion) + ",\"os_version\":" + jsonText(options.osVersion) +
                             ",\"bug_type\":\"309\",\"timestamp\":\"";
    prepared->bodyPrefix = "\"}\n{\"procName\":" + jsonText(options.appName) +
                           ",\"procPath\":" + jsonText(options.executablePath) +
                           ",\"pid\":" + std::to_string(::getpid()) +
                           ",\"exception\":{\"type\":\"EXC_CRASH\",\"signal\":\"";
    std::string images = "[";
    for (size_t i = 0; i < scan.names.size(); ++i) {
        if (i > 0) images += ',';
        images += "{\"name\":" + quorvane::Json(scan.names[i]).dump() + "}";
    }
    images += "]";
    prepared->framesPrefix = "\"},\"usedImages\":" + images + ",\"threads\":[{\"triggered\":true,\"frames\":[";
    return prepared;
}

void copyPath(char* target, const QByteArray& path) {
    const size_t n = std::min(static_cast<size_t>(path.size()), size_t{4095});
    std::memcpy(target, path.constData(), n);
    target[n] = '\0';
}

}  // namespace

bool NativeCrashHandler::install(const Options& options) {
    // Already installed counts as success, and the new options are then ignored.
    if (g_installed) {
        return true;
    }
    try {
        quorvane::makePrivateFolder(options.folder);
    } catch (const std::exception&) {
        return false;
    }
    const QString part = QDir(options.folder).filePath(
        QStringLiteral("%1-%2.ips.part").arg(options.appName).arg(static_cast<qint64>(::getpid())));
    const QByteArray partBytes = QFile::encodeName(part);
    const QByteArray finalBytes = partBytes.chopped(5);  // without ".part"
    if (partBytes.size() >= 4096) {
        return false;
    }
    copyPath(g_partPath, partBytes);
    copyPath(g_finalPath, finalBytes);
    g_options = options;
    g_partPathText = part;
    // Must be in place before the handlers are armed, since they write nothing without it.
    g_prepared.store(prepare(options));

    // backtrace() loads its unwinder on first use, which allocates: do it now, not in the handler.
    void* warmUp[4];
    ::backtrace(warmUp, 4);

    // Static because the handlers use this memory after install returns. A separate stack lets the
    // handler run even when the fault is an overflow of this thread's normal stack.
    static std::vector<char> alternateStack(std::max<size_t>(SIGSTKSZ, 64 * 1024));
    stack_t stack{};
    stack.ss_sp = alternateStack.data();
    stack.ss_size = alternateStack.size();
    ::sigaltstack(&stack, nullptr);

    struct sigaction action{};
    action.sa_sigaction = onFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    // With an empty mask only the signal being handled is blocked, so a different fault inside the
    // handler still gets through and finds g_entered set.
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(kFaultSignals); ++i) {
        ::sigaction(kFaultSignals[i], &action, &g_previous[i]);
    }
    // The file last: once it exists, a crash completes it (the handler skips a missing one).
    const int fd = ::open(partBytes.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    // A leftover of an earlier run with this pid keeps its mode through O_TRUNC.
    if (fd >= 0) {
        ::fchmod(fd, 0600);
    }
    // Puts back the earlier handlers, so a failed install leaves signal handling as it was.
    if (fd < 0) {
        for (size_t i = 0; i < std::size(kFaultSignals); ++i) {
            ::sigaction(kFaultSignals[i], &g_previous[i], nullptr);
        }
        g_partPathText.clear();
        return false;
    }
    g_fd = fd;
    g_installed = true;
    return true;
}

void NativeCrashHandler::refreshModules() {
    if (!g_installed) return;
    // The old one may be in use by a handler running right now on another thread: keep it.
    g_prepared.store(prepare(g_options));
}

void NativeCrashHandler::uninstallOnCleanExit() {
    if (!g_installed) return;
    // The handlers go first, because one that ran after the close could write to a descriptor that
    // is gone or already reused.
    for (size_t i = 0; i < std::size(kFaultSignals); ++i) {
        ::sigaction(kFaultSignals[i], &g_previous[i], nullptr);
    }
    ::close(g_fd);
    g_fd = -1;
    ::unlink(g_partPath);
    g_installed = false;
    g_partPathText.clear();
}

bool NativeCrashHandler::installed() { return g_installed; }

QString NativeCrashHandler::partPath() { return g_partPathText; }

bool isFaultSignal(int signal) { return std::find(std::begin(kFaultSignals), std::end(kFaultSignals), signal) != std::end(kFaultSignals); }

QString signalName(int signal) {
    // signalText knows just the fault signals; another number keeps its digits, so 15 gives
    // "SIG15".
    if (isFaultSignal(signal)) return QString::fromLatin1(signalText(signal));
    return QStringLiteral("SIG%1").arg(signal);
}

QString writeChildCrashReport(const QString& folder, const QString& program, int signal, const QString& appVersion,
                              const QString& osVersion) {
    const QString name = QFileInfo(program).fileName();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    quorvane::Json header = quorvane::Json::object();
    header["app_name"] = name.toStdString();
    header["app_version"] = appVersion.toStdString();
    header["os_version"] = osVersion.toStdString();
    header["bug_type"] = "309";
    header["timestamp"] = now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toStdString() + " +0000";
    quorvane::Json body = quorvane::Json::object();
    body["procName"] = name.toStdString();
    body["procPath"] = program.toStdString();
    body["exception"] = {{"type", "EXC_CRASH"}, {"signal", signalName(signal).toStdString()}};
    // Empty arrays mean no crashed thread to the parser, which still accepts the report. A fault
    // in ffmpeg then gets the fingerprint "SIGSEGV|ffmpeg|no-frame".
    body["usedImages"] = quorvane::Json::array();
    body["threads"] = quorvane::Json::array();
    // The random suffix helps keep two crashes of one program in the same second apart. It is
    // padded to four hexadecimal digits, so 163 becomes 00a3.
    const QString path = QDir(folder).filePath(
        QStringLiteral("%1-%2-%3.ips")
            .arg(name, now.toString(QStringLiteral("yyyy-MM-dd-HHmmss")))
            .arg(QRandomGenerator::system()->bounded(0x10000), 4, 16, QLatin1Char('0')));
    try {
        quorvane::atomicWritePrivateFile(path, QByteArray::fromStdString(header.dump() + "\n" + body.dump() + "\n"));
    } catch (const std::exception&) {
        return {};
    }
    return path;
}

void installChildCrashReports(const QString& folder, const QString& appVersion, const QString& osVersion) {
    // Captures copies, as the observer can run long after this call has returned. Signals such as
    // SIGTERM, which ask a process to stop, leave no report.
    quorvane::ChildProcess::setCrashObserver([folder, appVersion, osVersion](const QString& program, int signal) {
        if (isFaultSignal(signal)) {
            writeChildCrashReport(folder, program, signal, appVersion, osVersion);
        }
    });
}

QString operatingSystemName() {
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        QFile file(QString::fromLatin1(path));
        if (!file.open(QIODevice::ReadOnly)) continue;
        while (!file.atEnd()) {
            const QString line = QString::fromUtf8(file.readLine()).trimmed();
            if (line.startsWith(QStringLiteral("PRETTY_NAME="))) {
                // 12 is the length of "PRETTY_NAME=". A quoted value loses its first and last
                // characters, while a value that is just one quote mark is left alone.
                QString value = line.mid(12);
                if (value.size() >= 2 && (value.startsWith(QLatin1Char('"')) || value.startsWith(QLatin1Char('\'')))) {
                    value = value.mid(1, value.size() - 2);
                }
                return value;
            }
        }
    }
    return QStringLiteral("Linux");
}

}  // namespace vantlo
