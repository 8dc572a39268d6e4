#pragma once

#include <QCoreApplication>
#include <QThread>

namespace quorvane {

// The process-wide render caches (caption layouts, cursor sprites and shadows, card shadows,
// cursor track analyses, stock cursor images) belong to the UI thread: the preview and the
// export compose their frames there, and only the row bands of a filter leave it, touching
// no cache. Each cache checks this where it is reached, in development builds.
inline void assertRenderThread() {
    Q_ASSERT_X(!QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread(),
               "render cache", "used off the UI thread");
}

}  // namespace quorvane
