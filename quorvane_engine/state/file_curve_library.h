#pragma once

#include <QString>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "quorvane_engine/models/cubic_bezier_curve.h"

namespace quorvane {

// A ramp curve the user saved under a name.
struct NamedCurve {
    std::string id;  // 16 lowercase hexadecimal digits
    std::string name;
    CubicBezierCurve curve{0, 0, 1, 1};

    bool operator==(const NamedCurve&) const = default;
};

// A change to the library that was refused or could not be made safely.
class CurveLibraryException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The user's saved ramp curves in "curves.json" of the "quorvane" support folder. Every
// change rewrites the whole file through a temporary file and a rename. A file of a newer
// version is never written over, and an unusable one is copied aside (never over an older
// copy) before it is replaced.
class FileCurveLibrary {
public:
    static constexpr int currentVersion = 1;

    // The application's support folder.
    FileCurveLibrary();
    // Another support folder (tests); "quorvane/curves.json" lies inside it.
    explicit FileCurveLibrary(QString supportFolder);

    // The saved curves in file order; empty when the file is missing or unusable.
    QCoro::Task<std::vector<NamedCurve>> list();
    // Appends the curve under a fresh id. Throws CurveLibraryException when the file is of
    // a newer version or could not be backed up, and AtomicWriteException when the write
    // fails.
    QCoro::Task<NamedCurve> save(CubicBezierCurve curve, std::string name);
    // Removes every entry with the id (rewriting the file even when none matched); fails
    // as save does.
    QCoro::Task<void> deleteCurve(std::string id);

    // The library file; its folder is made when first asked for.
    QString path();

private:
    enum class FileState { usable, unusable, newer };
    struct Loaded {
        std::vector<NamedCurve> curves;
        FileState state = FileState::usable;
    };

    Loaded load();
    // Loads for a change: refuses a newer file and backs up an unusable one.
    std::vector<NamedCurve> loadForChange();
    void backUp();
    void write(const std::vector<NamedCurve>& curves);
    static std::string newId();

    std::optional<QString> supportFolder_;
    std::optional<QString> path_;
};

}  // namespace quorvane
