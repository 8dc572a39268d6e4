// Start-up to the root view's first frame over a filled support folder (100 look templates,
// 50 recent recordings, every preference), against a bare Qt program showing one window;
// both as fresh processes, medians of N runs, and each start-up step's median. Offscreen;
// run by hand:
//   build/bench/bench_startup [runs, default 10]
// Goal: at most twice the bare window's time.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <map>
#include <vector>

#include "quorvane_engine/models/look_template.h"
#include "quorvane_engine/state/recording_history_store.h"
#include "quorvane_engine/utils/run_task.h"
#include "toolkit/binary_messenger.h"
#include "vantlo/startup.h"
#include "vantlo/state/look_template.h"
#include "vantlo/state/look_template_store.h"
#include "vantlo/state/onboarding_store.h"
#include "vantlo/state/window_mode_controller.h"
#include "vantlo/ui/root_view.h"

namespace {

// Takes its own copy, so sorting leaves the caller's run order alone. An even count averages the
// two middle values, so 9, 1, 5, 3 gives 4; an empty list gives 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : (v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2);
}

// Turns the event loop until `widget` painted once.
class FirstPaint : public QObject {
public:
    // Create this before showing the widget, or its first paint could pass before the filter is in
    // place.
    explicit FirstPaint(QWidget* widget) { widget->installEventFilter(this); }
    bool painted = false;
    // There is no time limit here; the only bound on a widget that never paints is the parent's
    // wait in runChild.
    void wait() {
        while (!painted) QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }

protected:
    // Filters run ahead of the widget, so the flag is set just before the painting itself.
    // Returning false lets the event through, and wait() checks the flag only after that event has
    // been handled.
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) painted = true;
        return false;
    }
};

// Replaces the whole file but creates no folders, so the parent folder must already exist.
void writeFile(const QString& path, const QByteArray& text) {
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(text);
}

// Writes the data that every full child reads, through the same support folder and ini path that
// main passes on the command line.
void fill(const QString& support, const QString& ini) {
    std::vector<vantlo::LookTemplate> templates;
    for (int i = 0; i < 100; ++i) {
        templates.emplace_back("user-" + std::to_string(i), "Template " + std::to_string(i), false,
                               quorvane::EditorLook::defaults(), quorvane::nowTimestamp());
    }
    // "user-7" is one of the ids generated above.
    quorvane::runTask(vantlo::LookTemplateStore(support).saveAll(templates, "user-7"));
    quorvane::RecordingHistoryStore history([ini] { return std::make_unique<QSettings>(ini, QSettings::IniFormat); });
    // Each append runs to its end before the next starts. Only history entries are made; fill
    // writes no mp4 files at these paths.
    for (int i = 0; i < 50; ++i) {
        quorvane::runTask(history.append(quorvane::RecordingHistoryEntry(
            QStringLiteral("%1/Recording %2.mp4").arg(support).arg(i).toStdString(), quorvane::nowTimestamp(), 1920,
            1080, 30)));
    }
    writeFile(support + "/global_preferences.json",
              R"({"defaultSaveLocation": "/tmp", "shareAnalytics": false, "shareDiagnostics": false})");
    writeFile(support + "/app_palette.json", R"({"paletteId": "carbon"})");
    writeFile(support + "/recording_settings.json", R"({"countdownSeconds": 3})");
    // The values reach the ini file at the latest when prefs is destroyed at the end of fill,
    // which is before any child process opens it.
    QSettings prefs(ini, QSettings::IniFormat);
    prefs.setValue(vantlo::OnboardingStore::completeKey, true);
    prefs.setValue("quorvane.tips_seen", QStringList{"barModePicker"});
}

}  // namespace

// One child run: "--bare" shows a plain window, "--full <support> <ini>" runs start-up and
// the root view; each exits after its first paint. The full run prints its steps' times.
int child(int argc, char** argv) {
    // Must precede the QApplication, which picks its platform plugin while being constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    if (std::string(argv[1]) == "--bare") {
        QLabel window(QStringLiteral("Quorvane"));
        // The same size as the root view below, so both windows paint an equal area.
        window.resize(700, 68);
        FirstPaint painted(&window);
        window.show();
        painted.wait();
        return 0;
    }
    const QString support = QString::fromLocal8Bit(argv[2]);
    const QString ini = QString::fromLocal8Bit(argv[3]);
    vantlo::StartupServices services;
    // Both services point at the paths from the command line, so start-up reads what fill wrote.
    services.supportFolder = [support] { return support; };
    services.prefs = [ini] { return std::make_unique<QSettings>(ini, QSettings::IniFormat); };
    // Start-up is driven to completion here, because the root view is built from its result.
    auto result = std::make_shared<vantlo::StartupResult>(quorvane::runTask(vantlo::runStartup(services)));
    toolkit::BinaryMessenger messenger;
    result->container->override(vantlo::windowChromeProvider,
                                std::shared_ptr<vantlo::WindowChrome>(
                                    std::make_shared<vantlo::MethodChannelWindowChrome>(messenger)));
    vantlo::RootView root(result, messenger);
    root.resize(700, 68);
    FirstPaint painted(&root);
    root.show();
    painted.wait();
    for (const auto& [name, time] : result->steps) {
        // main parses this format by splitting at spaces and expects exactly three parts, so a
        // step name must not contain a space. A count of 12345 is printed as 12.345 and read back
        // as milliseconds.
        std::printf("step %s %.3f\n", name.toUtf8().constData(), time.count() / 1000.0);
    }
    // Output to a pipe is buffered and _Exit does not flush it, so without this call the step
    // lines could be lost.
    std::fflush(stdout);
    std::_Exit(0);  // the measured part is over; skip the teardown
}

// Runs this same executable again and returns the milliseconds from just before launch until it
// exits, so process creation is included. The clock is read before the output is collected.
double runChild(const QStringList& arguments, QByteArray* out = nullptr) {
    QElapsedTimer t;
    QProcess process;
    // Keeps warnings on stderr out of the step lines that main parses.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    t.start();
    process.start(QCoreApplication::applicationFilePath(), arguments);
    process.waitForFinished(60000);
    const double ms = t.nsecsElapsed() / 1e6;
    if (out != nullptr) *out = process.readAllStandardOutput();
    return ms;
}

int main(int argc, char** argv) {
    // Children branch off before the QCoreApplication below, since a process may hold only one
    // application object and child makes its own.
    if (argc > 1 && std::string(argv[1]).starts_with("--")) return child(argc, argv);
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    // atoi gives 0 for text that is not a number, which is raised to 1 run.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    // Deleted with its contents when main returns, so it outlives every child that reads from it.
    QTemporaryDir dir;
    const QString support = dir.filePath("support");
    const QString ini = dir.filePath("prefs.ini");
    QDir().mkpath(support);
    {
        // Filling needs the painting-free parts only.
        fill(support, ini);
    }

    std::vector<double> bare, full;
    std::map<QString, std::vector<double>> steps;
    // The map sorts by name; this list keeps the order in which steps were first reported, for
    // printing.
    std::vector<QString> order;
    // Bare and full runs alternate, so a machine that slows down midway affects both medians.
    for (int run = 0; run < runs; ++run) {
        bare.push_back(runChild({QStringLiteral("--bare")}));
        QByteArray out;
        full.push_back(runChild({QStringLiteral("--full"), support, ini}, &out));
        for (const QByteArray& line : out.split('\n')) {
            const QList<QByteArray> parts = line.split(' ');
            // Skips any other output, including the empty piece after the last newline.
            if (parts.size() != 3 || parts[0] != "step") continue;
            const QString name = QString::fromUtf8(parts[1]);
            // Has to come before the line below, where indexing inserts the name.
            if (!steps.contains(name)) order.push_back(name);
            steps[name].push_back(parts[2].toDouble());
        }
    }
    std::printf("medians of %d runs, offscreen, each a fresh process\n", runs);
    for (const QString& name : order) {
        std::printf("  step %-18s %8.2f ms\n", name.toUtf8().constData(), median(steps[name]));
    }
    const double b = median(bare), f = median(full);
    std::printf("bare Qt program, start to first paint: %8.2f ms\n", b);
    // Medians of 300 and 200 ms print as 1.50x. The goal is only shown; missing it does not change
    // the exit code.
    std::printf("Quorvane start-up to the root view's first paint: %8.2f ms (%.2fx; goal <= 2x)\n", f, f / b);
    return 0;
}
