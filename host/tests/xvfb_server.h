#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStandardPaths>
#include <QString>

namespace host::testing {

// Whether a program the test needs is on PATH.
inline bool haveProgram(const char* name) { return !QStandardPaths::findExecutable(name).isEmpty(); }

// A private X server for one test: Xvfb picks a free display itself (-displayfd) and is
// stopped when this goes.
class XvfbServer {
public:
    explicit XvfbServer(QString size = QStringLiteral("1920x1080"), int timeoutMs = 20000)
        : size_(std::move(size)), timeoutMs_(timeoutMs) {}
    ~XvfbServer() {
        process_.terminate();
        if (!process_.waitForFinished(timeoutMs_)) {
            process_.kill();
            process_.waitForFinished(timeoutMs_);
        }
    }
    bool start() {
        process_.start("Xvfb", {"-displayfd", "1", "-screen", "0", size_ + "x24", "-nolisten", "tcp"});
        QByteArray out;
        while (!out.contains('\n') && process_.waitForReadyRead(timeoutMs_)) {
            out += process_.readAllStandardOutput();
        }
        if (!out.contains('\n')) return false;
        display_ = ":" + QString::fromLatin1(out.trimmed());
        return true;
    }
    const QString& display() const { return display_; }
    const QString& size() const { return size_; }

private:
    QString size_;
    int timeoutMs_;
    QProcess process_;
    QString display_;
};

}  // namespace host::testing
