// The MP4 or GIF export from the command line, for checks and benchmarks until the editor's
// export flow exists: progress on standard error, the summary on standard output. Whatever
// stops an export is said in one line on standard error, with exit 1 (2 for a command line
// it cannot understand, 130 when cancelled); nothing is written beside the recording.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <vector>

#include "quorvane_engine/export/cancel_token.h"
#include "quorvane_engine/export/export_pipeline.h"
#include "quorvane_engine/export/ffmpeg_decoder.h"
#include "quorvane_engine/export/ffmpeg_probe.h"
#include "quorvane_engine/export/gif_export_pipeline.h"
#include "quorvane_engine/export/safe_export_output.h"
#include "quorvane_engine/models/cursor_recording.h"
#include "quorvane_engine/models/device_frame_catalog.h"
#include "quorvane_engine/models/recording_metadata.h"
#include "quorvane_engine/services/standard_device_frame_catalog.h"
#include "quorvane_engine/state/editor_project_store.h"
#include "quorvane_engine/utils/run_task.h"

using namespace quorvane;

namespace {

// Exports one recorded movie to an MP4 or GIF, with its edits, cursor and device frames taken from
// data stored beside it. main parses the raw arguments and checks the files before Qt starts, then
// runs guardedExportMain on the event loop. That wraps exportMain, which loads the metadata,
// probes the movie, settles its length, loads project and cursor, and hands everything to one of
// two pipelines. Problems travel upward as Refusal exceptions carrying a message and an exit
// status, and are printed only at the top. SIGINT and SIGTERM go through a pipe to the event loop,
// which cancels the token the pipeline was given.
constexpr int kExported = 0;
constexpr int kNotExported = 1;
constexpr int kBadCommandLine = 2;
constexpr int kCancelled = 130;

// The defaults, limits and tier names are written out by hand here, so a change to the export
// settings or to parseArguments must be repeated in this text.
const char* const kUsage =
    "usage: quorvane_export [options] [--] <movie> <out.mp4|out.gif>\n"
    "  --resolution 720p|1080p|4k                   default 1080p\n"
    "  --fps N                                      1 to 240, default 30\n"
    "  --compression studio|socialMedia|web|webLow  default web\n"
    "  --pipe yuv420p|bgra                          how frames reach the MP4 encoder\n"
    "  --ignore-project                             leave out the project beside the movie: the whole\n"
    "                                               movie with the default look\n"
    "An output ending in .gif is exported as a looping GIF. Every other argument is a file name,\n"
    "and so is everything after --.\n"
    "Exit status: 0 exported, 1 not exported (the message says why), 2 command line not understood,\n"
    "130 cancelled.\n";

// Ends the command with one line on standard error and an exit status.
class Refusal : public std::runtime_error {
public:
    // The message is stored as UTF-8, so what() has to be turned back with a UTF-8 conversion, as
    // the handlers do. Status 1 is the default because most refusals concern files; command line
    // errors pass 2 explicitly.
    Refusal(const QString& message, int status = kNotExported)
        : std::runtime_error(message.toStdString()), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

// Messages of child programs span lines; every line we print is one message.
QString oneLine(const QString& text) {
    // Splits on runs of line breaks, trims each piece, drops blank ones and joins the rest:
    // "a\r\n\n  b " becomes "a; b".
    QStringList parts;
    for (const QString& line : text.split(QRegularExpression(QStringLiteral("[\r\n]+")))) {
        if (!line.trimmed().isEmpty()) {
            parts << line.trimmed();
        }
    }
    return parts.join(QStringLiteral("; "));
}

void say(const QString& message) { std::cerr << "quorvane_export: " << oneLine(message).toStdString() << std::endl; }

QString about(const QString& path, const QString& problem) { return path + QStringLiteral(": ") + problem; }

// The result of parseArguments. Both paths are absolute once parsing succeeds, but they are still
// empty when help is set, so help must be handled before anything uses them.
struct Options {
    QString video;
    QString output;
    // Only values named on the command line are written here, apart from the format, which is
    // always derived from the output name. The rest keep the defaults of the settings type.
    ExportSettings::Fields fields;
    FfmpegPixelFormat pipe = FfmpegPixelFormat::yuv420p;
    bool ignoreProject = false;
    bool help = false;
};

// Read from the raw argument vector, before Qt sees it: QGuiApplication would take its own
// options (-reverse, -platform x, ...) out of the list, and a file may well be called that.
// Known options are options; every other argument is a file name, and "--" makes the rest
// file names too (a file called "--fps").
Options parseArguments(const QStringList& args) {
    Options options;
    QStringList names;
    bool namesOnly = false;
    // Options may stand before, between or after the file names, and a repeated option overrides
    // the earlier one. Parsing stops at the first error or at --help, whichever comes first:
    // "--fps 0 --help" is refused, "--help --fps 0" shows the help.
    for (int i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        // Tested before any option, so that after "--" even a second "--" or "--help" is taken as
        // a file name.
        if (namesOnly) {
            names << arg;
            continue;
        }
        if (arg == QLatin1String("--")) {
            namesOnly = true;
            continue;
        }
        if (arg == QLatin1String("-h") || arg == QLatin1String("--help")) {
            options.help = true;
            return options;
        }
        if (arg == QLatin1String("--ignore-project")) {
            options.ignoreProject = true;
            continue;
        }
        const bool takesValue = arg == QLatin1String("--resolution") || arg == QLatin1String("--fps") ||
                                arg == QLatin1String("--compression") || arg == QLatin1String("--pipe");
        if (!takesValue) {
            names << arg;
            continue;
        }
        if (i + 1 >= args.size()) {
            throw Refusal(arg + QStringLiteral(" needs a value"), kBadCommandLine);
        }
        // The next argument is consumed whatever it looks like. "--fps --pipe" therefore takes
        // "--pipe" as the frame rate and is refused for not being a number, rather than starting a
        // second option.
        const QString value = args[++i];
        // Builds the exception and leaves the throw to the caller, so each branch visibly ends
        // there. All three texts go into a single arg call, which fills them in one pass; with
        // chained calls a value containing "%1" would itself be substituted.
        const auto wrong = [&](const char* expected) {
            return Refusal(QStringLiteral("%1 takes %2, not \"%3\"").arg(arg, QLatin1String(expected), value),
                           kBadCommandLine);
        };
        if (arg == QLatin1String("--resolution")) {
            if (value == QLatin1String("720p")) {
                options.fields.resolution = ExportResolution::r720p;
            } else if (value == QLatin1String("1080p")) {
                options.fields.resolution = ExportResolution::r1080p;
            } else if (value == QLatin1String("4k")) {
                options.fields.resolution = ExportResolution::r4k;
            } else {
                throw wrong("720p, 1080p or 4k");
            }
        } else if (arg == QLatin1String("--fps")) {
            bool ok = false;
            const int fps = value.toInt(&ok);
            // toInt yields 0 on text such as "30fps", so ok tells bad text from a real number. The
            // message below spells the limits as literals and has to follow the constants.
            if (!ok || fps < ExportSettings::kMinFrameRate || fps > ExportSettings::kMaxFrameRate) {
                throw wrong("a whole number from 1 to 240");
            }
            options.fields.frameRate = fps;
        } else if (arg == QLatin1String("--compression")) {
            const auto tier = compressionTierNames.tryFromName(value.toStdString());
            if (!tier) {
                throw wrong("studio, socialMedia, web or webLow");
            }
            options.fields.compression = *tier;
        } else {
            if (value == QLatin1String("yuv420p")) {
                options.pipe = FfmpegPixelFormat::yuv420p;
            } else if (value == QLatin1String("bgra")) {
                options.pipe = FfmpegPixelFormat::bgra;
            } else {
                throw wrong("yuv420p or bgra");
            }
        }
    }
    // Unknown options have been collected as names, so they show up as a surplus. For "--fsp 60
    // a.mov b.mp4" there are four names, and the first that starts with a dash and is not an
    // existing file, "--fsp", is reported. With "a.mov b.mp4 c.mp4" no name qualifies and the
    // third is reported.
    if (names.size() > 2) {
        // Most likely a mistyped option; name it rather than the file that came after it.
        for (const QString& name : names) {
            if (name.startsWith(QLatin1Char('-')) && !QFileInfo::exists(name)) {
                throw Refusal(QStringLiteral("%1 is not an option (--help lists them); a file of that name goes "
                                             "after --")
                                  .arg(name),
                              kBadCommandLine);
            }
        }
        throw Refusal(QStringLiteral("\"%1\" is one name too many: give one movie and one output").arg(names[2]),
                      kBadCommandLine);
    }
    if (names.size() < 2) {
        throw Refusal(names.isEmpty() ? QStringLiteral("give a movie and an output file (--help for more)")
                                      : QStringLiteral("give an output file after the movie (--help for more)"),
                      kBadCommandLine);
    }
    // Made absolute against the current directory, so later messages show the full path and a name
    // starting with a dash no longer does.
    options.video = QFileInfo(names[0]).absoluteFilePath();
    options.output = QFileInfo(names[1]).absoluteFilePath();
    // Anything not ending in .gif counts as MP4 here, "out.mov" included; checkFiles then refuses
    // endings other than the two supported ones.
    options.fields.format = options.output.endsWith(QStringLiteral(".gif"), Qt::CaseInsensitive) ? ExportFormat::gif
                                                                                                 : ExportFormat::mp4;
    return options;
}

// What can be told from the names and the file system alone, before any work starts.
void checkFiles(const Options& options) {
    const QFileInfo output(options.output);
    // Comes before the ending is looked at, since a folder may itself be called "out.mp4".
    if (output.isDir()) {
        throw Refusal(about(options.output, QStringLiteral("the output is a folder; name a file ending in .mp4 or .gif")));
    }
    const QString suffix = output.suffix().toLower();
    if (suffix != QLatin1String("mp4") && suffix != QLatin1String("gif")) {
        throw Refusal(about(options.output, QStringLiteral("the output must end in .mp4 or .gif")));
    }
    // The parent folder is required to exist and is not created.
    if (!output.dir().exists()) {
        throw Refusal(about(options.output, QStringLiteral("the output's folder does not exist")));
    }
    const QFileInfo video(options.video);
    if (!video.exists()) {
        // With exactly two names a mistyped option passes the parser: "--fast a.mov" makes
        // "--fast" the movie. A missing file whose name starts with a dash therefore gets a
        // message that also mentions options.
        throw Refusal(about(options.video, video.fileName().startsWith(QLatin1Char('-'))
                                               ? QStringLiteral("no such file, nor an option (--help lists them)")
                                               : QStringLiteral("no such file")));
    }
    if (video.isDir()) {
        throw Refusal(about(options.video, QStringLiteral("a folder, not a movie")));
    }
    if (!video.isReadable()) {
        throw Refusal(about(options.video, QStringLiteral("not readable")));
    }
    if (video.size() == 0) {
        throw Refusal(about(options.video, QStringLiteral("the file is empty")));
    }
    // The check reports a bad combination of output and source by throwing invalid_argument. It is
    // rethrown as a Refusal to put the output path in front; other exceptions pass on to main.
    try {
        SafeExportOutput::check(options.output, {options.video});
    } catch (const std::invalid_argument& error) {
        throw Refusal(about(options.output, QString::fromUtf8(error.what())));
    }
}

// What ffprobe said about a file it refused, without the lines that only name the file.
QString probeComplaint(const QString& video, const std::exception& error) {
    // Keeps only the last non-empty line of the error text. If that line begins with the movie's
    // URL and a colon, this part is cut off, because the caller already prints the path. An empty
    // error text gives an empty result.
    const QStringList lines = QString::fromUtf8(error.what()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QString last = lines.isEmpty() ? QString() : lines.last().trimmed();
    const QString prefix = localFileUrl(video) + QStringLiteral(": ");
    if (last.startsWith(prefix)) {
        last = last.mid(prefix.size());
    }
    return last;
}

// The movie's picture size and length; refuses what cannot be exported. The probe runs even
// with a metadata sidecar: a sidecar beside a damaged movie does not make it a movie.
QCoro::Task<FfmpegProbeResult> probeMovie(QString video, std::optional<int> fps) {
    // The outcome is kept in these two variables because C++ does not allow co_await inside a
    // catch handler, and the failure path needs another await. An empty probe means the first one
    // failed.
    std::optional<FfmpegProbeResult> probe;
    QString complaint;
    try {
        probe = co_await ffmpegProbe(video, fps);
    } catch (const std::exception& error) {
        complaint = probeComplaint(video, error);
    }
    if (!probe) {
        // Runs only after a failed probe, to tell a sound-only file from one that cannot be read
        // at all, so that the user gets the fitting message.
        const std::vector<AudioStreamInfo> sound = co_await probeAudioStreams(video);
        if (!sound.empty()) {
            throw Refusal(about(video, QStringLiteral("sound only: there is no picture to export")));
        }
        throw Refusal(about(video, QStringLiteral("not a movie ffmpeg can read") +
                                       (complaint.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(complaint))));
    }
    if (probe->width() <= 0 || probe->height() <= 0) {
        throw Refusal(about(video, QStringLiteral("the movie's picture has no size")));
    }
    co_return *probe;
}

// Any problem with the project ends the export instead of falling back to the default look, which
// would silently drop the user's edits. The path is taken by value, here and in the other
// coroutines, so that it lives in the coroutine frame across suspensions.
QCoro::Task<EditorProjectState> loadProject(QString video, Duration duration) {
    const EditorProjectStore store(video);
    // Shared by both reads below, so a problem found by the check and one that appears during the
    // load are worded alike.
    const auto refuse = [&store](const EditorProjectStore::LoadProblem& problem) {
        const QString what =
            problem.kind == EditorProjectStore::LoadProblem::Kind::newerVersion
                ? QStringLiteral("the project was saved by a newer version of Quorvane")
                : QStringLiteral("the project cannot be read (%1)").arg(oneLine(problem.error));
        return Refusal(about(store.sidecarPath(),
                             what + QStringLiteral("; nothing was exported. --ignore-project exports the whole "
                                                   "movie with the default look")));
    };
    // Checked first so that a refused project is neither copied aside nor touched: the
    // command line never saves over it, so there is nothing to protect it from.
    const std::optional<EditorProjectStore::LoadProblem> problem = co_await store.check(duration);
    if (problem) {
        throw refuse(*problem);
    }
    // lastLoadProblem describes the latest load, so it must be asked after this await and before
    // the state is returned.
    EditorProjectState project = co_await store.load(duration);
    // The file may have changed between the two reads.
    if (const auto changed = store.lastLoadProblem()) {
        throw refuse(*changed);
    }
    co_return project;
}

// Broken metadata is not fatal: it costs a warning and an empty RecordingMetadata is returned,
// after which exportMain can take the length from the probe.
QCoro::Task<RecordingMetadata> loadMetadata(QString video) {
    try {
        RecordingMetadata metadata = co_await RecordingMetadata::loadForVideo(video);
        co_return metadata;
    } catch (const std::exception& error) {
        say(QStringLiteral("warning: ") +
            about(RecordingMetadata::sidecarPath(video),
                  QStringLiteral("unreadable, the movie's own size and length are used (%1)")
                      .arg(QString::fromUtf8(error.what()))));
    }
    co_return RecordingMetadata();
}

// A plain movie has no cursor data; only a file that is there and cannot be read is said.
QCoro::Task<std::optional<CursorRecording>> loadCursor(QString video) {
    // A missing file and an unreadable one both end in nullopt; the warning is the only difference
    // between them.
    const QString path = CursorRecording::sidecarPathFor(video);
    if (!QFileInfo::exists(path)) {
        co_return std::nullopt;
    }
    try {
        CursorRecording cursor = co_await CursorRecording::loadFromFile(path);
        co_return cursor;
    } catch (const std::exception& error) {
        say(QStringLiteral("warning: ") + about(path, QStringLiteral("unreadable, exported without the cursor (%1)")
                                                          .arg(QString::fromUtf8(error.what()))));
    }
    co_return std::nullopt;
}

// The order of the steps follows their needs: the probe takes the frame rate from the metadata,
// the length comes from metadata or probe, and the project is checked and loaded against that
// length. Options are held by value, which keeps the video reference valid across every await. The
// token is passed only to the pipelines.
QCoro::Task<int> exportMain(Options options, CancelToken token) {
    const QString& video = options.video;
    const RecordingMetadata metadata = co_await loadMetadata(video);
    const FfmpegProbeResult probe = co_await probeMovie(video, metadata.fps());
    // Without a metadata sidecar the movie itself says how long it is.
    Duration duration = metadata.duration().value_or(Duration(0));
    // The metadata length wins if it is positive. With a stored length of 0 and a probed 12.5
    // seconds the result is 12.5 seconds; if neither gives a positive value, the export is
    // refused.
    if (duration <= Duration(0)) {
        duration = fromSeconds(probe.duration().value_or(0.0));
    }
    if (duration <= Duration(0)) {
        throw Refusal(about(video, QStringLiteral("the movie's length cannot be told")));
    }
    // Not a conditional expression around co_await: g++ 12 mishandles its temporaries.
    EditorProjectState project = EditorProjectStore::seedSingleSlice(EditorProjectState::defaults(), duration);
    // With --ignore-project the defaults seeded above stay in place, as one slice covering the
    // whole length; otherwise they are replaced by the loaded state.
    if (!options.ignoreProject) {
        project = co_await loadProject(video, duration);
    }
    const std::optional<CursorRecording> cursor = co_await loadCursor(video);
    const std::shared_ptr<const DeviceFrameCatalog> catalog = co_await loadDeviceFrameCatalog();

    const ExportSettings settings(options.fields);
    // Starts at -1 so that 0% is printed too.
    int lastPercent = -1;
    const auto onProgress = [&lastPercent](double p) {
        // Truncates, so that progress prints at most one line per change of whole percent: 0.291
        // and 0.299 both give 29 and print once.
        const int percent = int(p * 100);
        if (percent != lastPercent) {
            lastPercent = percent;
            std::cerr << "progress " << percent << "%\n";
        }
    };
    const auto printSummary = [](const ExportPerfSummary& summary) {
        std::cout << summary.format().toStdString() << "\n";
        for (const QString& warning : summary.warnings) {
            std::cout << "warning: " << warning.toStdString() << "\n";
        }
    };
    try {
        // The pipe format is passed on only in the MP4 branch, so --pipe is accepted for a GIF but
        // has no effect on it.
        if (options.fields.format == ExportFormat::gif) {
            GifExportPipeline pipeline(video, options.output, metadata, cursor, project, settings, catalog, nullptr);
            printSummary(co_await pipeline.run(token, onProgress));
            // A reference into the pipeline, read after run has finished and while the pipeline is
            // still in scope.
            const GifExportPipeline::PassTimes& t = pipeline.lastPassTimes();
            std::cout << "passes: pass1Ms=" << t.pass1Ms << " pass2Ms=" << t.pass2Ms << "\n";
            co_return kExported;
        }
        ExportPipeline pipeline(video, options.output, metadata, cursor, project, settings, catalog, nullptr);
        // Set before run, which is where the frames are processed.
        pipeline.setPipeFormat(options.pipe);
        printSummary(co_await pipeline.run(token, onProgress));
        const ExportPipeline::StageTimes& t = pipeline.lastStageTimes();
        std::cout << "stages: frames=" << t.framesWritten << " decodeMs=" << t.decodeMs << " composeMs=" << t.composeMs
                  << " convertMs=" << t.convertMs << " encodeMs=" << t.encodeMs
                  << " composeWaitDecodedMs=" << t.composeWaitDecodedMs
                  << " composeWaitComposedMs=" << t.composeWaitComposedMs << "\n";
        co_return kExported;
    } catch (const ExportCancelledException&) {
        // Handled apart from the failures below, so a cancelled export ends with its own status
        // instead of an "export failed" message.
        std::cerr << "cancelled\n";
        co_return kCancelled;
    } catch (const std::exception& error) {
        throw Refusal(QStringLiteral("export failed: ") + QString::fromUtf8(error.what()));
    }
}

// Every failure ends here as one line and a status; nothing may escape to std::terminate.
QCoro::Task<int> guardedExportMain(Options options, CancelToken token) {
    // Refusal derives from std::exception, so its handler has to come first; otherwise the status
    // it carries would be lost. The two general handlers fall through to the plain "not exported"
    // status at the end.
    try {
        const int status = co_await exportMain(std::move(options), token);
        co_return status;
    } catch (const Refusal& refusal) {
        say(QString::fromStdString(refusal.what()));
        co_return refusal.status();
    } catch (const std::exception& error) {
        say(QString::fromUtf8(error.what()));
    } catch (...) {
        say(QStringLiteral("unknown failure"));
    }
    co_return kNotExported;
}

// Index 0 is the read end watched by the event loop, index 1 the write end used by the handler. It
// is global because a signal handler receives nothing but the signal number.
int signalPipe[2] = {-1, -1};

// Does nothing but write the number as one byte, 2 for SIGINT. write may be called in a signal
// handler, whereas Qt calls, streams and memory allocation may not, so the real work waits for the
// notifier.
void onSignal(int signal) {
    const char byte = char(signal);
    [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &byte, 1);
}

}  // namespace

// Everything that can fail cheaply runs before the QGuiApplication exists. After that the order
// matters: application, pipe, token, notifier, signal handlers, then the export.
int main(int argc, char** argv) {
    QStringList args;
    for (int i = 1; i < argc; ++i) {
        // Decodes the bytes as QFile encodes them when it opens a file, so names given by the
        // shell lead back to the same file.
        args << QFile::decodeName(argv[i]);
    }
    Options options;
    try {
        options = parseArguments(args);
        // Asked-for help goes to standard output with status 0, and comes before checkFiles
        // because no paths have been set.
        if (options.help) {
            std::cout << kUsage;
            return kExported;
        }
        checkFiles(options);
    } catch (const Refusal& refusal) {
        // A bare call shows the whole usage text instead of a single line, but still returns
        // status 2 from the refusal.
        if (args.isEmpty()) {
            std::cerr << kUsage;
        } else {
            say(QString::fromStdString(refusal.what()));
        }
        return refusal.status();
    } catch (const std::exception& error) {
        say(QString::fromUtf8(error.what()));
        return kNotExported;
    }

    // Offscreen: the compositor paints images, never windows.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        // Applied only when the variable is unset or empty, so a platform chosen in the
        // environment is respected.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Qt gets none of our arguments (see parseArguments).
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QGuiApplication app(qtArgc, qtArgv);
    // Signals reach the event loop through a pipe; the token does the rest.
    if (::pipe2(signalPipe, O_CLOEXEC) != 0) {
        say(QStringLiteral("cannot set up signal handling"));
        return kNotExported;
    }
    // Declared before the notifier, whose lambda refers to it, so it is destroyed after it.
    CancelToken token;
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    // Runs as an ordinary callback on the event loop, so streams and the token can be used freely.
    // It takes one byte each time; a further signal leaves another byte, which activates the
    // notifier again.
    QObject::connect(&notifier, &QSocketNotifier::activated, [&token] {
        char byte = 0;
        [[maybe_unused]] ssize_t n = ::read(signalPipe[0], &byte, 1);
        std::cerr << "signal " << int(byte) << ": cancelling\n";
        token.cancel();
    });
    // The braces zero the structure, so no flags are set. Until the sigaction calls below, either
    // signal still has its default action and ends the process at once.
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    // Runs the event loop until the export ends, and the task's result becomes the exit status.
    // The token is passed by value while the notifier cancels the one in main, so cancelling
    // depends on copies sharing one state.
    return runTask(guardedExportMain(std::move(options), token));
}
