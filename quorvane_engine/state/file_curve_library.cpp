/*
 * Keeps named Bezier curves in one JSON file and holds no copy of them in memory, so each
 * operation reads the file afresh. Listing returns whatever load() could read. Saving and deleting
 * go through loadForChange(), alter the vector it returns and hand the whole of it to write().
 * load() reports a bad file as a state instead of throwing, and loadForChange() turns that state
 * into a refusal or a backup before anything is replaced. Only the resolved path is cached between
 * calls.
 */
#include "quorvane_engine/state/file_curve_library.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <cstdio>

#include "quorvane_engine/models/json_read.h"
#include "quorvane_engine/models/json_write.h"
#include "quorvane_engine/models/sidecar_io.h"
#include "quorvane_engine/utils/app_logger.h"
#include "quorvane_engine/utils/atomic_write.h"
#include "quorvane_engine/utils/json_util.h"

namespace quorvane {

namespace {

const ZoneLogger& log() { return AppLogger::zone(LogZone::ui); }

// All six fields must be present and readable, or the entry is rejected as a whole; no default
// stands in for a missing coordinate.
std::optional<NamedCurve> readEntry(const Json& j) {
    if (!j.is_object()) {
        return std::nullopt;
    }
    const auto id = json::string(j, "id");
    const auto name = json::string(j, "name");
    const auto x1 = json::real(j, "x1");
    const auto y1 = json::real(j, "y1");
    const auto x2 = json::real(j, "x2");
    const auto y2 = json::real(j, "y2");
    if (!id || !name || !x1 || !y1 || !x2 || !y2) {
        return std::nullopt;
    }
    return NamedCurve{*id, *name, CubicBezierCurve(*x1, *y1, *x2, *y2)};
}

// The keys must stay the same as those readEntry() looks up, or saved curves would be skipped as
// malformed on the next load.
Json entryJson(const NamedCurve& c) {
    Json j = Json::object();
    j["id"] = c.id;
    j["name"] = c.name;
    j["x1"] = json::realValue(c.curve.x1());
    j["y1"] = json::realValue(c.curve.y1());
    j["x2"] = json::realValue(c.curve.x2());
    j["y2"] = json::realValue(c.curve.y2());
    return j;
}

QString dump(const Json& j) {
    return QString::fromStdString(json::dumpText(j));
}

}  // namespace

// Leaves supportFolder_ unset, which makes path() fall back to the platform's application data
// location.
FileCurveLibrary::FileCurveLibrary() = default;

FileCurveLibrary::FileCurveLibrary(QString supportFolder) : supportFolder_(std::move(supportFolder)) {}

QString FileCurveLibrary::path() {
    // Resolved once: later calls return the stored path and do not try to make the folder again.
    if (!path_) {
        const QString support =
            supportFolder_.value_or(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
        const QString folder = QDir(support).filePath(QStringLiteral("quorvane"));
        QDir().mkpath(folder);
        path_ = QDir(folder).filePath(QStringLiteral("curves.json"));
    }
    return *path_;
}

FileCurveLibrary::Loaded FileCurveLibrary::load() {
    QFile file(path());
    // A missing file counts as usable and empty, so a first save goes straight to write() with no
    // backup.
    if (!file.exists()) {
        return {};
    }
    Json root;
    // Read errors, parse errors and a top level that is not an object all end in the one catch
    // below, and so in the same unusable state.
    try {
        const auto& limits = json::smallFileLimits;
        const QByteArray bytes = sidecar_io::readFile(path(), limits.maxBytes);
        root = json::parseLimited(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), limits,
                                  "curves.json");
        if (!root.is_object()) {
            throw std::runtime_error("the top level is not an object");
        }
    } catch (const std::exception& e) {
        log().warning(QStringLiteral("Failed to read curves.json"), QString::fromUtf8(e.what()));
        return {{}, FileState::unusable};
    }
    // Checked before "curves" is looked at, so a newer file with another layout is reported as
    // newer, not as unusable, which would let a change replace it. A file that yields no version
    // here is read as the current layout.
    if (const auto version = json::strictInt(root, "version"); version && *version > currentVersion) {
        log().warning(QStringLiteral("curves.json version %1 newer than %2 \u2014 preserving file")
                          .arg(*version)
                          .arg(currentVersion));
        return {{}, FileState::newer};
    }
    Loaded loaded;
    const Json* curves = json::field(root, "curves");
    if (curves == nullptr) {
        return loaded;
    }
    if (!curves->is_array()) {
        // Nothing of it can be read: treated like an unreadable file.
        log().warning(QStringLiteral("Failed to read curves.json"), QStringLiteral("\"curves\" is not a list"));
        return {{}, FileState::unusable};
    }
    // A bad entry costs only itself; the others keep their file order.
    for (const Json& element : *curves) {
        if (auto entry = readEntry(element)) {
            loaded.curves.push_back(std::move(*entry));
        } else {
            log().warning(QStringLiteral("Skipping malformed curve entry: ") + dump(element));
        }
    }
    return loaded;
}

std::vector<NamedCurve> FileCurveLibrary::loadForChange() {
    Loaded loaded = load();
    if (loaded.state == FileState::newer) {
        // Written by a newer release: replacing it would lose the user's curves there.
        throw CurveLibraryException("curves.json is of a newer version; not overwriting it");
    }
    if (loaded.state == FileState::unusable) {
        // Must come before the caller's write(): if the copy fails, backUp() throws and the change
        // stops with the original still in place.
        backUp();
    }
    // A member of a local is not moved implicitly on return, so without std::move the vector would
    // be copied.
    return std::move(loaded.curves);
}

void FileCurveLibrary::backUp() {
    const QString source = path();
    if (!QFileInfo::exists(source)) {
        return;
    }
    // A fresh name every time, so no earlier copy is ever replaced.
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmsszzz'Z'"));
    QString target = source + QLatin1Char('.') + stamp + QStringLiteral(".bak");
    // The plain stamp is tried first; if that name is taken, "-1", "-2" and so on are added before
    // ".bak" until one is free.
    for (int n = 1; QFileInfo::exists(target); ++n) {
        target = source + QLatin1Char('.') + stamp + QLatin1Char('-') + QString::number(n) + QStringLiteral(".bak");
    }
    QFile file(source);
    if (!file.copy(target)) {
        log().warning(QStringLiteral("Failed to back up unreadable curves.json"), file.errorString());
        throw CurveLibraryException("could not back up the unreadable curves.json: " +
                                    file.errorString().toStdString());
    }
    log().warning(QStringLiteral("Backed up unreadable curves.json to ") + target);
}

void FileCurveLibrary::write(const std::vector<NamedCurve>& curves) {
    Json list = Json::array();
    for (const auto& c : curves) {
        list.push_back(entryJson(c));
    }
    Json doc = Json::object();
    doc["version"] = currentVersion;
    doc["curves"] = std::move(list);
    atomicWriteFile(path(), dump(doc).toUtf8());
}

std::string FileCurveLibrary::newId() {
    std::string id;
    // Eight random bytes at two digits each give 16 characters. The zero padding keeps that
    // length: 10 becomes "0a", not "a". The buffer's third char holds the terminating null.
    for (int i = 0; i < 8; ++i) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", QRandomGenerator::system()->bounded(256));
        id += hex;
    }
    return id;
}

// Every operation does its file work without suspending, on the UI thread, so changes can
// never interleave: each finishes (or fails) before the next begins.
QCoro::Task<std::vector<NamedCurve>> FileCurveLibrary::list() { co_return load().curves; }

// Parameters are taken by value so that they live in the coroutine's own frame. An exception from
// loading or writing reaches the caller when it awaits the task, and no list in memory needs
// rolling back.
QCoro::Task<NamedCurve> FileCurveLibrary::save(CubicBezierCurve curve, std::string name) {
    std::vector<NamedCurve> curves = loadForChange();
    NamedCurve added{newId(), std::move(name), curve};
    curves.push_back(added);
    write(curves);
    co_return added;
}

QCoro::Task<void> FileCurveLibrary::deleteCurve(std::string id) {
    std::vector<NamedCurve> curves = loadForChange();
    // Removes duplicates of the id too. With no file on disk the list is empty, and the write
    // below creates one holding an empty "curves" array.
    std::erase_if(curves, [&](const NamedCurve& c) { return c.id == id; });
    write(curves);
    co_return;
}

}  // namespace quorvane
