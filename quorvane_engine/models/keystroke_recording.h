#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include "quorvane_engine/models/keystroke_event.h"
#include "quorvane_engine/models/keystroke_group.h"
#include "quorvane_engine/models/sidecar_file.h"

namespace quorvane {

// The key presses of one recording in time order, and their JSON Lines sidecar
// "<video>.keystrokes.json". Used on one thread; the sidecar is parsed and written by a
// background worker on copies.
class KeystrokeRecording {
public:
    KeystrokeRecording();
    // A recording of the given events (put in time order; equal times keep their order).
    explicit KeystrokeRecording(std::vector<KeystrokeEvent> events);

    // "<video path>.keystrokes.json": appended to the full name, extension included.
    static QString sidecarPathFor(const QString& videoPath);

    // Adds an event; one earlier than the last goes after every event of an equal or
    // earlier time. Typing is kept with an empty label (see KeystrokeEvent).
    void addEvent(const KeystrokeEvent& event);

    // The events in time order; the reference lasts until the next addEvent.
    const std::vector<KeystrokeEvent>& events() const { return *events_; }
    std::shared_ptr<const std::vector<KeystrokeEvent>> eventsSnapshot() const { return events_; }

    // The events with startMicros <= time <= endMicros, in time order.
    std::vector<KeystrokeEvent> eventsInRange(std::int64_t startMicros, std::int64_t endMicros) const;

    // Writes the events present now; throws SidecarFileException.
    QCoro::Task<void> saveToFile(const QString& path) const;
    // Reads a sidecar, skipping lines that are no event (or longer than any event); throws
    // when the file cannot be read, is larger than json::keystrokeSidecarLimits allow, or
    // holds more such lines than MalformedEntries tolerates (FormatException naming the first).
    static QCoro::Task<KeystrokeRecording> loadFromFile(const QString& path);

    // The sidecar's text (one compact object and a line feed per event, raw UTF-8) and its
    // parse; both run on any thread. The parse throws as loadFromFile does on too many
    // unreadable lines.
    static QByteArray encodeSidecar(const std::vector<KeystrokeEvent>& events);
    // Lines in the form the recorder writes are read by a scanner, any other line by the
    // general JSON reader (generalOnly: every line), with the same outcome either way.
    enum class ParseRoute { scanFirst, generalOnly };
    static std::vector<KeystrokeEvent> parseSidecar(const QByteArray& bytes, ParseRoute route = ParseRoute::scanFirst);

private:
    std::shared_ptr<std::vector<KeystrokeEvent>> events_;
};

}  // namespace quorvane
