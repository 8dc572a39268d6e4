#pragma once

#include <functional>

#include <QWidget>

#include "vantlo/state/project_autosave.h"

class QLabel;
class QVariantAnimation;
class QMenu;

namespace toolkit {
class ProviderContainer;
}

namespace vantlo {
class TipAnchor;
}

namespace vantlo::editor {

class EditorIconButton;
class EditorTextButton;

enum class ViewMenuAction { sidebar, timeline, preview };

// The editor's top bar: new recording and delete at the left, the title in the centre,
// the save state, commands, undo/redo, view and app menus and Export at the right.
class EditorTopBar : public QWidget {
    Q_OBJECT
public:
    struct Model {
        QString moviePath;
        ProjectSaveStatus saveStatus = ProjectSaveStatus::saved;
        bool canUndo = false;
        bool canRedo = false;
        // An export runs (not while its dialog is only open): the button spins and says so.
        bool exporting = false;
        bool exportAvailable = true;
        bool sidebarVisible = true;
        bool timelineVisible = true;
    };
    struct Callbacks {
        std::function<void()> newRecording;
        std::function<void()> deleteRecording;
        std::function<void()> retrySave;
        std::function<void()> commands;
        std::function<void()> undo;
        std::function<void()> redo;
        std::function<void(ViewMenuAction)> viewAction;
        std::function<void()> openSettings;
        std::function<void()> exportRequested;
    };

    EditorTopBar(Callbacks callbacks, QWidget* parent = nullptr);
    void setModel(const Model& model);
    const Model& model() const { return model_; }

    // The menus as they would open now; the caller owns them.
    QMenu* buildViewMenu();
    QMenu* buildAppMenu();

    QLabel* title() const { return title_; }
    QLabel* savedText() const { return saved_; }
    EditorTextButton* retryButton() const { return retry_; }
    EditorTextButton* newRecordingButton() const { return newRecording_; }
    EditorIconButton* deleteButton() const { return delete_; }
    EditorIconButton* commandsButton() const { return commands_; }
    EditorIconButton* undoButton() const { return undo_; }
    EditorIconButton* redoButton() const { return redo_; }
    EditorIconButton* viewButton() const { return view_; }
    EditorIconButton* appButton() const { return app_; }
    EditorTextButton* exportButton() const { return export_; }
    // Wraps the export button in its one-time tip (with the dimmed backdrop); once.
    void anchorExportTip(const toolkit::ProviderContainer& container);
    TipAnchor* exportTip() const { return exportTip_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void place();
    void popUnder(QWidget* button, QMenu* menu);

    Callbacks cb_;
    Model model_;
    QWidget* left_ = nullptr;
    QWidget* right_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* saved_ = nullptr;
    EditorTextButton* retry_ = nullptr;
    EditorTextButton* newRecording_ = nullptr;
    EditorIconButton* delete_ = nullptr;
    EditorIconButton* commands_ = nullptr;
    EditorIconButton* undo_ = nullptr;
    EditorIconButton* redo_ = nullptr;
    EditorIconButton* view_ = nullptr;
    EditorIconButton* app_ = nullptr;
    EditorTextButton* export_ = nullptr;
    TipAnchor* exportTip_ = nullptr;
};

// The pill over the preview in preview mode: "Exit preview" with the hint "Esc".
class PreviewExitButton : public QWidget {
    Q_OBJECT
public:
    explicit PreviewExitButton(std::function<void()> onPressed, QWidget* parent = nullptr);
    bool hovered() const { return hovered_; }
    void press();
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void showEvent(QShowEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    void animateTo(double target);
    std::function<void()> onPressed_;
    bool hovered_ = false;
    double hover_ = 0;
    QVariantAnimation* fade_ = nullptr;
};

}  // namespace vantlo::editor
