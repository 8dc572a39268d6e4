/*
 * Keeps the seen tip names as one string list in the preferences. Both operations go through
 * readSet, so nothing is cached between calls and a missing key reads as an empty list.
 */
#include "vantlo/state/tips_store.h"

#include <QStringList>

#include <algorithm>

namespace vantlo {

TipsStore::TipsStore(PrefsFactory prefs) : prefs_(std::move(prefs)) {}

std::vector<std::string> TipsStore::readSet() {
    const QStringList stored = prefs_.read().value(QLatin1String(prefsKey)).toStringList();
    std::vector<std::string> names;
    for (const QString& s : stored) {
        std::string name = s.toStdString();
        // The first occurrence keeps its place: a stored a, b, a is read as a, b.
        if (std::find(names.begin(), names.end(), name) == names.end()) {
            names.push_back(std::move(name));
        }
    }
    return names;
}

QCoro::Task<std::vector<std::string>> TipsStore::load() { co_return readSet(); }

QCoro::Task<void> TipsStore::markSeen(std::string name) {
    std::vector<std::string> names = readSet();
    if (std::find(names.begin(), names.end(), name) == names.end()) {
        names.push_back(std::move(name));
    }
    QStringList list;
    for (const std::string& n : names) {
        list.push_back(QString::fromStdString(n));
    }
    prefs_.write().setValue(QLatin1String(prefsKey), list);
    prefs_.commit();
    // Makes this a coroutine, so an exception from the commit is held in the task and surfaces
    // when it is awaited.
    co_return;
}

}  // namespace vantlo
