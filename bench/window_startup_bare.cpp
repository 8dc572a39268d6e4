// The reference for bench_window_startup: the least a Qt program does to show the same
// window. One frameless 736 x 68 window; on a line on standard input it becomes a normal
// 1100 x 780 window. After each first paint it prints "painted <mode> <monotonic ms>".
// BARE_TRANSLUCENT=1 gives it an alpha visual throughout, to weigh what alpha costs.
#include <cstdio>
#include <ctime>
#include <unistd.h>

#include <QApplication>
#include <QPainter>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

namespace {

double monotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

class Window : public QWidget {
public:
    QString pending = QStringLiteral("bar");

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(0xFF0C0C12));
        if (!pending.isEmpty()) {
            const QString mode = std::exchange(pending, QString());
            QTimer::singleShot(0, [mode] {
                std::printf("painted %s %.3f\n", qPrintable(mode), monotonicMs());
                std::fflush(stdout);
            });
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    Window window;
    if (qEnvironmentVariableIsSet("BARE_TRANSLUCENT")) window.setAttribute(Qt::WA_TranslucentBackground);
    window.setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    window.setGeometry(592, 24, 736, 68);
    window.show();
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
            app.quit();
            return;
        }
        window.pending = QStringLiteral("panel");
        window.setWindowFlags(Qt::Window);
        window.setMinimumSize(1000, 780);
        window.setGeometry(410, 150, 1100, 780);
        window.show();
    });
    return app.exec();
}
