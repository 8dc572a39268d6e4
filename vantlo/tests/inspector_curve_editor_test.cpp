/*
 * Tests the bezier curve editor: its four number fields, its draggable graph handles, and the
 * chips for built-in and saved curves. Most tests use a small host that records every reported
 * curve and passes it straight back to the editor, so the round trip through an owner is part of
 * each edit. Saved curves go through a real file library in a temporary folder. The last test
 * replaces that host with the whole editor harness and checks that a drag survives the trip
 * through the project.
 */
#include <QLineEdit>
#include <QScrollArea>
#include <QPushButton>

#include <gtest/gtest.h>

#include "inspector_test_support.h"
#include "store_test_support.h"
#include "vantlo/ui/widgets/inspector/contexts/curve_editor.h"
#include "vantlo/ui/widgets/inspector/contexts/curve_graph_painter.h"
#include "vantlo/ui/widgets/inspector/contexts/zoom_context_inspector.h"

using namespace vantlo;
using namespace vantlo::testing;
using quorvane::CubicBezierCurve;

namespace {

// The curve editor as the zoom page holds it: each edit comes back as the new curve.
struct CurveHost {
    // The folder is declared before the library that writes into it. Members are destroyed in
    // reverse order, so the host gives up its library before the folder is removed.
    QTemporaryDir dir;
    ThemeScope theme;
    std::shared_ptr<quorvane::FileCurveLibrary> library =
        std::make_shared<quorvane::FileCurveLibrary>(dir.path());
    std::vector<CubicBezierCurve> changes;
    CurveEditor* editor;

    explicit CurveHost(CubicBezierCurve curve = CubicBezierCurve(0.42, 0, 0.58, 1), int width = 300) {
        // The callback captures this and uses the editor pointer, so the host must stay at one
        // address and no edit may be reported before the constructor returns.
        editor = new CurveEditor(
            curve,
            [this](CubicBezierCurve c) {
                changes.push_back(c);
                editor->setCurve(c);
            },
            library, &theme);
        theme.resize(width, 620);
        editor->setGeometry(0, 0, width, 600);
        theme.show();
        settle();
    }

    // Setting the text from code passes by the filter on typed keys, so even an entry such as
    // "1.2.3" can be submitted. Return is what commits it.
    void submit(int field, const QString& text) {
        editor->field(field)->setText(text);
        keyPress(editor->field(field), Qt::Key_Return);
    }
    QStringList chipNames() const {
        QStringList names;
        for (CurveChip* chip : editor->chips()) {
            names << chip->objectName();
        }
        return names;
    }
    CurveChip* chip(const QString& name) const { return editor->findChild<CurveChip*>(name); }
    // Walks through the whole naming row: open it, fill in the name, confirm. It does not check
    // the outcome, because callers also use it for names and files that must be refused.
    void saveAs(const QString& name) {
        tap(editor->findChild<QPushButton*>(QStringLiteral("curveEditor.saveButton")));
        editor->findChild<QLineEdit*>(QStringLiteral("curveEditor.saveNameField"))->setText(name);
        tap(editor->findChild<QPushButton*>(QStringLiteral("curveEditor.saveConfirm")));
        settle();
    }
};

TEST(CurveEditor, NumericFieldsClampAndPrintInTheCLocale) {
    // Fields 0 to 3 stand for x1, y1, x2 and y2. An x is held to 0..1 and a y to -0.25..1.25, so 2
    // in field 0 becomes 1 and -1 in field 3 becomes -0.25.
    struct Case {
        int field;
        const char* text;
        const char* shown;
        CubicBezierCurve sent;
    };
    const Case cases[] = {
        {0, "2", "1.00", CubicBezierCurve(1, 0, 0.58, 1)},
        {3, "-1", "-0.25", CubicBezierCurve(0.42, 0, 0.58, -0.25)},
        {1, "0.5", "0.50", CubicBezierCurve(0.42, 0.5, 0.58, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CurveHost host;
        host.submit(c.field, QString::fromLatin1(c.text));
        EXPECT_EQ(host.editor->field(c.field)->text(), QString::fromLatin1(c.shown));
        ASSERT_EQ(host.changes.size(), 1u);
        EXPECT_EQ(host.changes[0], c.sent);
    }
    // Not numbers: nothing sent, the text stays as typed; letters never get in.
    CurveHost host;
    for (const char* text : {"-", "1.2.3", ""}) {
        host.submit(0, QString::fromLatin1(text));
        EXPECT_EQ(host.editor->field(0)->text(), QString::fromLatin1(text));
    }
    EXPECT_TRUE(host.changes.empty());
    // Unlike the loop above, this sends a real key press, so it tests the filter on typing rather
    // than the parsing on Return.
    host.editor->field(0)->setFocus();
    keyPress(host.editor->field(0), Qt::Key_A, QStringLiteral("a"));
    EXPECT_FALSE(host.editor->field(0)->text().contains(QLatin1Char('a')));
}

TEST(CurveEditor, HandlesGrabWithinSixteenPixelsAndClampAtTheEdges) {
    CurveHost host;
    ASSERT_EQ(host.editor->graph()->size(), QSize(240, 360));
    const QPointF h1 = CurveGraphPainter::toScreen(0.42, 0, QSizeF(240, 360));
    // The grab radius is exclusive: at exactly 16 pixels nothing is picked up, at 15.9 the first
    // handle is. dragging() gives 0 for none, otherwise the number of the handle.
    host.editor->pressAt(h1 + QPointF(16, 0));
    EXPECT_EQ(host.editor->dragging(), 0);
    host.editor->pressAt(h1 + QPointF(15.9, 0));
    EXPECT_EQ(host.editor->dragging(), 1);
    // Press and release without moving: nothing stays active, a later drag moves nothing.
    host.editor->release();
    EXPECT_EQ(host.editor->dragging(), 0);
    // This point is far from both handles, which lie at about (101, 300) and (139, 60), so the
    // drag that follows has nothing to move.
    host.editor->pressAt(QPointF(200, 200));
    host.editor->dragTo(QPointF(210, 210));
    EXPECT_TRUE(host.changes.empty());

    // The second handle dragged past the edges, with real pointer events.
    const QPointF h2 = CurveGraphPainter::toScreen(0.58, 1, QSizeF(240, 360));
    mouseDrag(host.editor->graph(), h2, QPointF(h2.x(), -50), 2);
    EXPECT_EQ(host.changes.back().y2(), 1.25);
    const QPointF top = CurveGraphPainter::toScreen(0.58, 1.25, QSizeF(240, 360));
    // The graph shows y from 1.25 at the top to -0.25 at the bottom, 240 pixels per unit. The
    // point (400, 500) would be about x = 1.67 and y = -0.83, which is held to 1 and -0.25.
    mouseDrag(host.editor->graph(), top, QPointF(400, 500), 2);
    EXPECT_EQ(host.changes.back(), CubicBezierCurve(0.42, 0, 1, -0.25));
    EXPECT_EQ(host.editor->dragging(), 0);

    // A focused field keeps what is typed while a drag changes the curve.
    QApplication::setActiveWindow(&host.theme);
    host.editor->field(0)->setFocus();
    settle();
    ASSERT_TRUE(host.editor->field(0)->hasFocus());
    host.editor->field(0)->setText(QStringLiteral("0.3"));
    const QPointF h1now = CurveGraphPainter::toScreen(0.42, 0, QSizeF(240, 360));
    host.editor->pressAt(h1now);
    // The position maps to x = 24 / 240 = 0.1 and y = 1.25 - 180 / 240 = 0.5. Field 0 has focus
    // and keeps its typed 0.3, while field 1 follows the curve.
    host.editor->dragTo(QPointF(24, 180));
    host.editor->release();
    EXPECT_EQ(host.changes.back(), CubicBezierCurve(0.1, 0.5, 1, -0.25));
    EXPECT_EQ(host.editor->field(0)->text(), QStringLiteral("0.3"));
    EXPECT_EQ(host.editor->field(1)->text(), QStringLiteral("0.50"));
    EXPECT_EQ(host.editor->field(3)->text(), QStringLiteral("-0.25"));
}

TEST(CurveEditor, GraphSizesAndTheDemoDotRunsOnlyWhileShown) {
    // The graph is at most 240 wide and its height is 1.5 times its width: a 300 pixel editor
    // gives 240 by 360, a 180 pixel one gives 180 by 270.
    CurveHost wide(CubicBezierCurve(0, 0, 1, 1), 300);
    EXPECT_EQ(wide.editor->graph()->size(), QSize(240, 360));
    EXPECT_TRUE(wide.editor->demoRunning());
    wide.theme.hide();
    EXPECT_FALSE(wide.editor->demoRunning());
    CurveHost narrow(CubicBezierCurve(0, 0, 1, 1), 180);
    EXPECT_EQ(narrow.editor->graph()->size(), QSize(180, 270));
    // The painter repaints only for a change of what it draws.
    const CurveGraphPainter a(CubicBezierCurve(0, 0, 1, 1), 0.5, 0);
    EXPECT_FALSE(CurveGraphPainter(CubicBezierCurve(0, 0, 1, 1), 0.5, 0).shouldRepaint(a));
    EXPECT_TRUE(CurveGraphPainter(CubicBezierCurve(0, 0, 1, 1), 0.6, 0).shouldRepaint(a));
    EXPECT_TRUE(CurveGraphPainter(CubicBezierCurve(0, 0, 1, 1), 0.5, 2).shouldRepaint(a));
    EXPECT_TRUE(CurveGraphPainter(CubicBezierCurve(0, 0.1, 1, 1), 0.5, 0).shouldRepaint(a));
}

TEST(CurveEditor, SavingDeletingAndTheBuiltInChips) {
    CurveHost host;
    EXPECT_EQ(host.chipNames(),
              (QStringList{"curveEditor.chip.builtin.linear", "curveEditor.chip.builtin.ease",
                           "curveEditor.chip.builtin.ease-in", "curveEditor.chip.builtin.ease-out",
                           "curveEditor.chip.builtin.ease-in-out"}));
    // A blank name does nothing: the row stays open.
    host.saveAs(QStringLiteral("   "));
    EXPECT_TRUE(host.editor->naming());
    EXPECT_TRUE(host.editor->saved().empty());
    // The same name twice: two entries.
    host.saveAs(QStringLiteral("  Snappy "));
    EXPECT_FALSE(host.editor->naming());
    host.saveAs(QStringLiteral("Snappy"));
    ASSERT_EQ(host.editor->saved().size(), 2u);
    EXPECT_EQ(host.editor->saved()[0].name, "Snappy");
    EXPECT_EQ(host.editor->saved()[1].name, "Snappy");
    // Names need not be unique, so the id is what tells two saved curves apart, both here and in
    // the chip's object name.
    EXPECT_NE(host.editor->saved()[0].id, host.editor->saved()[1].id);
    EXPECT_EQ(host.chipNames().size(), 7);

    // A tap picks a curve; a long press on a built-in does nothing, on a saved one deletes it.
    tap(host.chip(QStringLiteral("curveEditor.chip.builtin.ease")));
    EXPECT_EQ(host.changes.back(), CubicBezierCurve(0.25, 0.1, 0.25, 1));
    host.chip(QStringLiteral("curveEditor.chip.builtin.linear"))->longPress();
    settle();
    EXPECT_EQ(host.chipNames().size(), 7);
    // The id is copied, not referenced, because the entry it comes from is gone after the long
    // press.
    const std::string first = host.editor->saved()[0].id;
    host.chip(QStringLiteral("curveEditor.chip.saved.") + QString::fromStdString(first))->longPress();
    settle();
    ASSERT_EQ(host.editor->saved().size(), 1u);
    EXPECT_NE(host.editor->saved()[0].id, first);
    // The library is asked as well, so the deletion is known to have reached the storage and not
    // just the editor's list.
    EXPECT_EQ(quorvane::runTask(host.library->list()).size(), 1u);
}

TEST(CurveEditor, AFailingSaveIsLoggedAndKeepsTheRowOpen) {
    CurveHost host;
    // A library file of a newer version is never written over.
    writeText(host.library->path(), R"({"version": 99, "curves": []})");
    // The capture starts after the file is prepared and before the save, so it is in place when
    // the failure is logged.
    LogCapture log;
    host.saveAs(QStringLiteral("Later"));
    EXPECT_TRUE(host.editor->naming());
    bool logged = false;
    for (const auto& e : log.events) {
        logged = logged || (e.zone == quorvane::LogZone::ui && e.message.contains(QStringLiteral("Curve library")));
    }
    EXPECT_TRUE(logged);
    EXPECT_EQ(readText(host.library->path()), QByteArray(R"({"version": 99, "curves": []})"));
}

TEST(CurveEditor, PictureWithAnActiveHandleAndASavedChip) {
    EditorHarness editor({zoomAt(2, {.rampCurveOverride = CubicBezierCurve(0.3, 0.1, 0.2, 1.15)})});
    // The curve is stored before the page is opened, so its chip comes from loading the library
    // and not from a save made in the editor.
    quorvane::runTask(editor.library->save(CubicBezierCurve(0.3, 0.1, 0.2, 1.15), "Overshoot"));
    editor.show();
    editor.select(0);
    ZoomContextInspector* page = editor.panel->zoomPage();
    ASSERT_TRUE(page);
    CurveEditor* curves = page->curveEditor();
    ASSERT_TRUE(curves);
    settle();
    EXPECT_EQ(curves->saved().size(), 1u);
    const QSizeF graph(curves->graph()->size());
    EXPECT_EQ(graph, QSizeF(240, 360));
    curves->pressAt(CurveGraphPainter::toScreen(0.2, 1.15, graph));
    EXPECT_EQ(curves->dragging(), 2);
    // A drag step goes through the project and back without ending the drag.
    curves->dragTo(CurveGraphPainter::toScreen(0.25, 1.2, graph));
    // The page must keep the same editor object when the project changes. A rebuilt one would lose
    // the drag in progress and leave this pointer dangling.
    EXPECT_EQ(page->curveEditor(), curves);
    EXPECT_EQ(curves->dragging(), 2);
    ASSERT_TRUE(editor.zooms()[0].rampCurveOverride());
    EXPECT_NEAR(editor.zooms()[0].rampCurveOverride()->y2(), 1.2, 1e-9);
    page->scrollArea()->ensureWidgetVisible(curves, 0, 0);
    page->scrollArea()->ensureWidgetVisible(curves->graph(), 0, 10);
    settle();
    const QImage shot = editor.grab();
    EXPECT_TRUE(shot.save(inspectorOutputDir() + QStringLiteral("/curve_editor.png")));
    // The handle is released only after the picture is taken, so the image shows it in its active
    // state.
    curves->release();
}

}  // namespace
