/*
 * Sends widget calls to answerWidgetCall over a real local socket and checks the JSON that comes
 * back against live widgets. DriverLine holds both socket ends on the test's own thread, Screen
 * puts up a window with visible, hidden, disabled and pressable widgets, and turnUntil keeps the
 * event loop going for whatever has to arrive. Each test builds its widgets, sends calls through
 * result() or call(), and compares the answer with what the widgets hold. result() gives the
 * result member alone, call() the entire answer, which the error checks need.
 */
#include "host/test_driver_widgets.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

namespace host {
namespace {

using nlohmann::json;

// Turns the event loop until `done` holds or ten seconds pass.
bool turnUntil(const std::function<bool()>& done) {
    QDeadlineTimer deadline(10'000);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return done();
}

// The driver's end of a local socket, and the test's end reading the answers.
struct DriverLine {
    QTemporaryDir dir;
    QLocalServer server;
    QLocalSocket client;
    // Owned by the server as its child; null if no connection came, which call() checks.
    QLocalSocket* driverEnd = nullptr;
    int nextId = 0;

    DriverLine() {
        server.listen(dir.filePath("driver"));
        client.connectToServer(dir.filePath("driver"));
        turnUntil([this] { return server.hasPendingConnections(); });
        driverEnd = server.nextPendingConnection();
    }

    // Sends one call; its answer, or null when none came.
    json call(const std::string& method, json arguments) {
        const json request{{"id", ++nextId}, {"method", method}, {"arguments", std::move(arguments)}};
        if (driverEnd == nullptr || !answerWidgetCall(driverEnd, request)) return json();
        // An answer is one line. The loop has to turn for the client to receive it, and for a
        // waiting call also for the change it waits for.
        if (!turnUntil([this] { return client.canReadLine(); })) return json();
        return json::parse(client.readLine().toStdString(), nullptr, false);
    }
    // An answer without a result member gives null, the same as a search that found nothing. If no
    // answer came at all, value() throws on the null, so a lost answer cannot pass for an empty
    // result.
    json result(const std::string& method, json arguments) { return call(method, std::move(arguments)).value("result", json()); }
};

// A widget that counts the left presses that reach it.
class PressCounter : public QWidget {
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent* e) override { presses += e->button() == Qt::LeftButton ? 1 : 0; }
};

// A shown window: a label named "status" (a hidden one of the same name made first), a
// hidden hint, an enabled and a disabled button and a plain widget that counts presses.
struct Screen {
    // Owns the widgets below as their parent, pad once the layout adopts it, and deletes those
    // still alive when it goes.
    QWidget window;
    QLabel* hiddenStatus = new QLabel("Old", &window);
    QLabel* status = new QLabel("Ready", &window);
    QLabel* hint = new QLabel("Psst", &window);
    QPushButton* confirm = new QPushButton("Confirm", &window);
    QPushButton* later = new QPushButton("Later", &window);
    PressCounter* pad = new PressCounter;
    int confirmed = 0;

    Screen() {
        auto* column = new QVBoxLayout(&window);
        for (QWidget* w : std::initializer_list<QWidget*>{hiddenStatus, status, hint, confirm, later, pad}) {
            column->addWidget(w);
        }
        hiddenStatus->setObjectName("status");
        status->setObjectName("status");
        // QLabel declares no such property, so this adds a dynamic one for the searches to read
        // and test.
        status->setProperty("level", 0.4);
        hint->setObjectName("hint");
        confirm->setObjectName("confirm");
        later->setObjectName("later");
        later->setEnabled(false);
        pad->setObjectName("pad");
        pad->setMinimumSize(40, 40);
        QObject::connect(confirm, &QPushButton::clicked, [this] { ++confirmed; });
        window.resize(300, 400);
        window.show();
        hiddenStatus->hide();
        hint->hide();
        turnUntil([this] { return window.isVisible() && status->isVisible(); });
    }
};

TEST(TestDriverWidgets, FindsByNameAndTextTheWidgetOnScreenFirst) {
    Screen s;
    DriverLine line;
    const json status = line.result("findWidget", {{"objectName", "status"}, {"read", {"level"}}});
    ASSERT_TRUE(status.is_object());
    EXPECT_EQ(status["text"], "Ready") << "of two of the name, the one on screen";
    EXPECT_EQ(status["className"], "QLabel");
    EXPECT_EQ(status["visible"], true);
    EXPECT_EQ(status["properties"]["level"], 0.4);
    const QPoint at = s.status->mapToGlobal(QPoint(0, 0));
    EXPECT_EQ(status["x"], at.x());
    EXPECT_EQ(status["y"], at.y());
    EXPECT_EQ(status["width"], s.status->width());
    EXPECT_EQ(line.result("findWidget", {{"text", "Confirm"}})["objectName"], "confirm");

    // Off screen: not there by default, there when asked for off screen or either way.
    EXPECT_TRUE(line.result("findWidget", {{"objectName", "hint"}}).is_null());
    EXPECT_EQ(line.result("findWidget", {{"objectName", "hint"}, {"visible", false}})["text"], "Psst");
    EXPECT_EQ(line.result("findWidget", {{"objectName", "hint"}, {"visible", "any"}})["visible"], false);
    EXPECT_TRUE(line.result("findWidget", {{"objectName", "nowhere"}, {"visible", "any"}}).is_null());
    EXPECT_EQ(line.call("findWidget", {{"objectName", 3}})["error"]["code"], "driver");
}

TEST(TestDriverWidgets, PropertyConditions) {
    Screen s;
    DriverLine line;
    // Each condition is tried against a level of 0.4. A bare number means equality; above is
    // strict, so 0.4 fails it, while atLeast 0.4 holds. Two tests in one condition must both hold:
    // 0.4 is above 0.3 but not at least 0.5, so the last case finds nothing.
    const struct {
        json condition;
        bool holds;
    } cases[] = {
        {0.4, true},
        {0.5, false},
        {{{"equals", 0.4}}, true},
        {{{"above", 0.3}}, true},
        {{{"above", 0.4}}, false},
        {{{"atLeast", 0.4}}, true},
        {{{"atLeast", 0.41}}, false},
        {{{"notIn", {0.1, 0.2}}}, true},
        {{{"notIn", {0.4}}}, false},
        {{{"above", 0.3}, {"atLeast", 0.5}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.condition.dump());
        const json found = line.result("findWidget", {{"objectName", "status"}, {"where", {{"level", c.condition}}}});
        EXPECT_EQ(found.is_object(), c.holds);
    }
    // A property the widget lacks is above nothing.
    EXPECT_TRUE(line.result("findWidget", {{"objectName", "status"}, {"where", {{"missing", {{"above", 0}}}}}}).is_null());
}

TEST(TestDriverWidgets, WaitsForAChangeOrAWidgetToGoAndSaysWhatWasThereOnTimeout) {
    Screen s;
    DriverLine line;
    // The level is 0.4 when the call is sent, so the wait can only succeed once the loop has
    // turned and the timer has fired.
    QTimer::singleShot(50, s.status, [&] { s.status->setProperty("level", 0.9); });
    const json raised = line.result("waitWidget", {{"objectName", "status"}, {"where", {{"level", {{"above", 0.8}}}}}});
    ASSERT_TRUE(raised.is_object());
    EXPECT_EQ(s.status->property("level").toDouble(), 0.9);

    // Deleting the button also takes it out of the window's children, so the window does not
    // delete it again. The answer then says gone, as there is no widget left to describe.
    QTimer::singleShot(50, s.confirm, [&] { delete s.confirm; });
    EXPECT_EQ(line.result("waitWidget", {{"objectName", "confirm"}, {"visible", false}})["gone"], true);

    // 100 ms stays far below turnUntil's ten seconds, so the driver's own timeout answer can
    // arrive before the test gives up.
    const json late = line.call("waitWidget", {{"objectName", "status"}, {"text", "Done"}, {"timeoutMs", 100}});
    EXPECT_EQ(late["error"]["code"], "timeout");
    EXPECT_TRUE(late["last"].is_null()) << "nothing matched the name and the text";
    // The name matches here and only the level fails, 0.4 against 2, so last describes the label.
    const json low = line.call("waitWidget", {{"objectName", "status"}, {"where", {{"level", 2}}}, {"timeoutMs", 100}});
    EXPECT_EQ(low["error"]["code"], "timeout");
    EXPECT_EQ(low["last"]["text"], "Ready") << "the widget as it was at the deadline";
}

TEST(TestDriverWidgets, PressesButtonsAndOtherWidgetsButNotDisabledOnes) {
    Screen s;
    DriverLine line;
    EXPECT_EQ(line.result("pressWidget", {{"text", "Confirm"}})["objectName"], "confirm");
    EXPECT_EQ(s.confirmed, 1);
    EXPECT_EQ(line.result("pressWidget", {{"objectName", "pad"}})["objectName"], "pad");
    EXPECT_EQ(s.pad->presses, 1);
    // Disabled, hidden and missing in turn; the same code answers all three.
    for (const char* name : {"later", "hint", "nowhere"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(line.call("pressWidget", {{"objectName", name}})["error"]["code"], "notFound");
    }
}

TEST(TestDriverWidgets, AMenuListsItsEntriesWhereTheyAre) {
    QMenu menu;
    menu.setObjectName("captureMenu");
    menu.addAction("Spare Mic");
    menu.addSeparator();
    QAction* none = menu.addAction("No microphone");
    none->setCheckable(true);
    none->setChecked(true);
    menu.addAction("No camera")->setEnabled(false);
    // popup() returns at once, where exec() would hold the test until the menu closed.
    menu.popup(QPoint(100, 100));
    ASSERT_TRUE(turnUntil([&] { return menu.isVisible(); }));
    DriverLine line;
    const json found = line.result("waitWidget", {{"objectName", "captureMenu"}});
    ASSERT_TRUE(found.is_object());
    std::vector<std::string> entries;
    for (const json& a : found["actions"]) {
        // Folds text and both flags into one string, so that a single comparison covers order,
        // state and the absence of the separator.
        entries.push_back(a["text"].get<std::string>() + (a["checked"].get<bool>() ? " [x]" : "") +
                          (a["enabled"].get<bool>() ? "" : " (disabled)"));
    }
    EXPECT_EQ(entries, (std::vector<std::string>{"Spare Mic", "No microphone [x]", "No camera (disabled)"}));
    const QRect second = menu.actionGeometry(none);
    // Index 1, although the menu's own list has it third, because the separator is left out of the
    // answer.
    const json& entry = found["actions"][1];
    EXPECT_EQ(entry["y"], menu.mapToGlobal(second.topLeft()).y());
    EXPECT_EQ(entry["height"], second.height());
}

}  // namespace
}  // namespace host
