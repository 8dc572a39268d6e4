#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

namespace quorvane::testing {

// Our own ffmpeg children (direct children of this process named ffmpeg, zombies aside): an
// export that ended, however it ended, leaves none.
inline int ffmpegChildren() {
    int count = 0;
    const QString self = QString::number(QCoreApplication::applicationPid());
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
        QFile stat("/proc/" + pid + "/stat");
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QString text = QString::fromLatin1(stat.readAll());
        const int close = text.lastIndexOf(')');
        const QString name = text.mid(text.indexOf('(') + 1, close - text.indexOf('(') - 1);
        const QStringList rest = text.mid(close + 2).split(' ');
        if (rest.size() > 1 && rest[1] == self && name == "ffmpeg" && rest[0] != "Z") ++count;
    }
    return count;
}

// Child processes are reaped by the event loop: let it run until they are gone (bounded).
inline int ffmpegChildrenAfterReaping() {
    QDeadlineTimer deadline(10000);
    while (ffmpegChildren() > 0 && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return ffmpegChildren();
}

}  // namespace quorvane::testing
