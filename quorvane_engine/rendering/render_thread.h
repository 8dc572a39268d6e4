#pragma once

#include <QCoreApplication>
#include <QThread>

namespace quorvane {

// The process-wide render caches (caption layouts, cursor sprites, stock cursor images) belong
// to the UI thread: the preview and the export compose their frames there, and only the row
// bands of a filter leave it, touching no cache (the cursor track analyses, which focal tracks
// simulated in the background read, and the card's and the cursor's shadows, which the preview
// has made on a worker, lock instead). Each cache checks this where it is reached, in every build
// unless QUORVANE_NO_THREAD_CHECKS is defined: the check is one comparison, and a cache raced
// from another thread would corrupt frames silently, so a misuse stops the program (and fails
// the test that caused it) with its reason instead.
inline void assertRenderThread() {
#ifndef QUORVANE_NO_THREAD_CHECKS
    const QCoreApplication* app = QCoreApplication::instance();
    if (app != nullptr && QThread::currentThread() != app->thread()) {
        qFatal("render cache used off the UI thread");
    }
#endif
}

}  // namespace quorvane
