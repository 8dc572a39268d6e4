#pragma once

#include <QByteArray>
#include <QString>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace quorvane {

// A sidecar file that could not be read or written; what() names the file and the reason.
class SidecarFileException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Writing and background work shared by the cursor and keystroke sidecars (reading is
// sidecar_io::readFile). writeAll blocks: call it from a worker.
namespace sidecar_file {

// Replaces the file's content through "<path>.tmp" and a rename, so a crash leaves the old
// content or the new, never a torn file; throws SidecarFileException.
void writeAll(const QString& path, const QByteArray& bytes);

// What a worker hands back: its value, or the exception it threw, to be rethrown by
// take() on the awaiting thread.
template <typename T>
struct WorkerOutcome {
    std::optional<T> value;
    std::exception_ptr error;

    T take() {
        if (error) {
            std::rethrow_exception(error);
        }
        return std::move(*value);
    }
};

// Starts fn (which owns copies of everything it reads) on a short-lived worker. Await the
// future from a local variable and call take(): g++ 12 destroys temporaries inside a
// co_await expression twice, so no lambda may be built there.
template <typename Fn>
QFuture<WorkerOutcome<std::invoke_result_t<Fn&>>> startInWorker(Fn fn) {
    using T = std::invoke_result_t<Fn&>;
    return QtConcurrent::run([fn = std::move(fn)]() mutable -> WorkerOutcome<T> {
        try {
            return {fn(), nullptr};
        } catch (...) {
            return {std::nullopt, std::current_exception()};
        }
    });
}

}  // namespace sidecar_file
}  // namespace quorvane
