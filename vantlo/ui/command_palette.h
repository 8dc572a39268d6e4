#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "vantlo/ui/glyphs.h"

class QLineEdit;
class QLabel;
class QScrollArea;
class QVBoxLayout;
class QVariantAnimation;

namespace vantlo {

// Paints a command's icon into a box in a colour.
using CommandIcon = std::function<void(QPainter&, const QRectF&, const QColor&)>;

CommandIcon glyphCommandIcon(Glyph glyph);
// A magnifier with a plus, for zoom commands.
CommandIcon zoomCommandIcon();
// An arrow leaving a tray, for exporting.
CommandIcon exportCommandIcon();
// Two stacked panes, for layouts.
CommandIcon layoutCommandIcon();

// One command. A disabled one is listed and selectable by keyboard, but dimmed and never runs.
struct CommandPaletteEntry {
    QString label;
    CommandIcon icon;
    std::function<void()> action;
    bool enabled = true;
};

// A titled group; the palette keeps the caller's order of groups and entries.
struct CommandPaletteGroup {
    QString title;
    std::vector<CommandPaletteEntry> entries;
};

// A keyboard-first list of commands in titled groups, narrowed as the user types. It knows
// nothing of what the commands do; it closes itself before it runs one.
class CommandPalette : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 640;
    static constexpr int kMaxHeight = 480;
    static constexpr int kEntranceMs = 140;
    static constexpr double kEntranceStartScale = 0.96;

    // One row of the flattened list: a group's header or one of its commands.
    struct FlatRow {
        QString header;
        const CommandPaletteEntry* entry = nullptr;
        int commandIndex = -1;  // counts command rows only
        bool isHeader() const { return entry == nullptr; }
    };

    explicit CommandPalette(std::vector<CommandPaletteGroup> groups, QWidget* parent = nullptr);

    // The rows for a query: substring of the label, ignoring case and surrounding blanks;
    // titles are not searched; groups without a match are left out.
    static std::vector<FlatRow> visibleRows(const std::vector<CommandPaletteGroup>& groups, const QString& query);

    QString query() const { return query_; }
    int selectedIndex() const { return selected_; }
    int commandCount() const;
    // The selected command, none when nothing is visible.
    const CommandPaletteEntry* selectedEntry() const;
    const std::vector<FlatRow>& rows() const { return rows_; }
    QLineEdit* searchField() const { return search_; }
    // The row widget of a command index (for pointer tests).
    QWidget* commandRowWidget(int commandIndex) const;
    // "No commands match "…"" while nothing matches, else empty.
    QString emptyMessage() const;
    // Whether the entrance or a row's highlight is still changing.
    bool animating() const;
    // Fades the palette's route in while the palette grows to its size.
    void fadeIn(QWidget* route);
    // The palette's drawn size against its own during the entrance (1 once it is over).
    double entranceScale() const;

    void moveSelection(int step);
    void activateSelected();
    void setSelectedIndex(int index);
    void runEntry(const CommandPaletteEntry& entry);
    void close();

    QSize sizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void onQueryChanged(const QString& text);
    void rebuild();
    void applyColours();
    void refreshSelection();
    void relayoutInRoute();

    std::vector<CommandPaletteGroup> groups_;
    std::vector<FlatRow> rows_;
    QString query_;
    int selected_ = 0;
    bool closed_ = false;

    QLineEdit* search_ = nullptr;
    QWidget* divider_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* list_ = nullptr;
    QVBoxLayout* listLayout_ = nullptr;
    QLabel* empty_ = nullptr;
    std::vector<QWidget*> commandRows_;
    QPointer<QVariantAnimation> entrance_;
};

// Opens the palette over the whole window as a dialog on the root navigator (a click on the
// barrier closes it without running anything); completes when it has closed.
QCoro::Task<void> showCommandPalette(QWidget* context, std::vector<CommandPaletteGroup> groups);

}  // namespace vantlo
