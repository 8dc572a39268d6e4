#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include "vantlo/ui/widgets/inspector/inspector_pages.h"

namespace toolkit {
class ProviderContainer;
}

namespace vantlo {

class LookTemplateController;
class TemplateRow;

// The template actions of the overflow menu, in menu order.
enum class TemplateAction { saveNew, update, duplicate, rename, remove };

// A box of the row: painted, pressable over its whole area.
class TemplateRowBox : public QWidget {
    Q_OBJECT
public:
    TemplateRowBox(TemplateRow* row, bool picker, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    TemplateRow* row_;
    bool picker_;
    bool pressed_ = false;
};

// The strip at the top of the side panel: the selected look template in a picker that
// applies a chosen template, and an overflow button with the template actions. It follows
// the template controller's state and keeps none of its own.
class TemplateRow : public QWidget {
    Q_OBJECT
public:
    // The callbacks are read from the context's arguments at each use: the editor renews them.
    TemplateRow(const InspectorPageContext& context, std::shared_ptr<LookTemplateController> controller,
                QWidget* parent = nullptr);
    ~TemplateRow() override;

    QWidget* picker() const { return picker_; }
    QWidget* overflowButton() const { return overflow_; }
    QString selectedName() const;

    // What a tap on each box starts (the boxes call these).
    void openPicker();
    void openActions();

    static QString errorMessage() { return QStringLiteral("Could not save the template."); }

private:
    QCoro::Task<void> choose();
    QCoro::Task<void> actions();
    void applyLook(const quorvane::EditorLook& look) const;
    quorvane::EditorLook captureLook() const;

    const toolkit::ProviderContainer* container_;
    const InspectorPanelArgs* args_;
    std::shared_ptr<LookTemplateController> controller_;
    std::uint64_t listener_ = 0;
    TemplateRowBox* picker_;
    TemplateRowBox* overflow_;
};

// The name prompt and the delete confirmation, as desktop dialogs over `context`'s window.
// A blank or dismissed prompt gives none; only "Delete" gives true.
QCoro::Task<std::optional<QString>> promptForTemplateName(QWidget* context, QString buttonLabel, QString title,
                                                         QString initialText = {});
QCoro::Task<bool> confirmTemplateDelete(QWidget* context, QString name);

}  // namespace vantlo
