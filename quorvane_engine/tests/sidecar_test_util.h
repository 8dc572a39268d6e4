#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <exception>
#include <string>

namespace quorvane::testing {

inline QByteArray readBytes(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
}

inline void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}

// The message a task fails with, or "" when it succeeds. runTask never returns when the
// awaited task throws, so the failure is caught inside a coroutine.
template <typename T>
QCoro::Task<std::string> failureOf(QCoro::Task<T> task) {
    try {
        co_await task;
    } catch (const std::exception& e) {
        co_return e.what();
    }
    co_return std::string();
}

}  // namespace quorvane::testing
