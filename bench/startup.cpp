// Start-up to the root view's first frame over a filled support folder (100 look templates,
// 50 recent recordings, every preference), against a bare Qt window shown in the same
// process; medians of N runs, and each start-up step's median. Offscreen; run by hand:
//   build/bench/bench_startup [runs, default 10]
// Goal: at most twice the bare window's time.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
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

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : (v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2);
}

// Turns the event loop until `widget` painted once.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(QWidget* widget) { widget->installEventFilter(this); }
    bool painted = false;
    void wait() {
        while (!painted) QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) painted = true;
        return false;
    }
};

void writeFile(const QString& path, const QByteArray& text) {
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(text);
}

void fill(const QString& support, const QString& ini) {
    std::vector<vantlo::LookTemplate> templates;
    for (int i = 0; i < 100; ++i) {
        templates.emplace_back("user-" + std::to_string(i), "Template " + std::to_string(i), false,
                               quorvane::EditorLook::defaults(), quorvane::nowTimestamp());
    }
    quorvane::runTask(vantlo::LookTemplateStore(support).saveAll(templates, "user-7"));
    quorvane::RecordingHistoryStore history([ini] { return std::make_unique<QSettings>(ini, QSettings::IniFormat); });
    for (int i = 0; i < 50; ++i) {
        quorvane::runTask(history.append(quorvane::RecordingHistoryEntry(
            QStringLiteral("%1/Recording %2.mp4").arg(support).arg(i).toStdString(), quorvane::nowTimestamp(), 1920,
            1080, 30)));
    }
    writeFile(support + "/global_preferences.json",
              R"({"defaultSaveLocation": "/tmp", "shareAnalytics": false, "shareDiagnostics": false})");
    writeFile(support + "/app_palette.json", R"({"paletteId": "carbon"})");
    writeFile(support + "/recording_settings.json", R"({"countdownSeconds": 3})");
    QSettings prefs(ini, QSettings::IniFormat);
    prefs.setValue(vantlo::OnboardingStore::completeKey, true);
    prefs.setValue("quorvane.tips_seen", QStringList{"barModePicker"});
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    QTemporaryDir dir;
    const QString support = dir.filePath("support");
    const QString ini = dir.filePath("prefs.ini");
    QDir().mkpath(support);
    fill(support, ini);

    std::vector<double> bare, full;
    std::map<QString, std::vector<double>> steps;
    std::vector<QString> order;
    for (int run = 0; run < runs; ++run) {
        {
            QElapsedTimer t;
            t.start();
            QLabel window(QStringLiteral("Quorvane"));
            window.resize(700, 68);
            FirstPaint painted(&window);
            window.show();
            painted.wait();
            bare.push_back(t.nsecsElapsed() / 1e6);
        }
        {
            QElapsedTimer t;
            t.start();
            vantlo::StartupServices services;
            services.supportFolder = [support] { return support; };
            services.prefs = [ini] { return std::make_unique<QSettings>(ini, QSettings::IniFormat); };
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
            full.push_back(t.nsecsElapsed() / 1e6);
            for (const auto& [name, time] : result->steps) {
                if (run == 0) order.push_back(name);
                steps[name].push_back(time.count() / 1000.0);
            }
        }
    }
    std::printf("medians of %d runs, offscreen\n", runs);
    for (const QString& name : order) {
        std::printf("  step %-18s %8.2f ms\n", name.toUtf8().constData(), median(steps[name]));
    }
    const double b = median(bare), f = median(full);
    std::printf("bare Qt window to first paint: %8.2f ms\n", b);
    std::printf("start-up to root view's first paint: %8.2f ms (%.2fx the bare window; goal <= 2x)\n", f, f / b);
    return 0;
}
