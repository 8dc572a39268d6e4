#pragma once

#include <QWidget>

namespace vantlo {

// A panel page for a screen that is still to come: its title, what it will hold, and a
// way back. The settings page already switches the palette.
class StandInPage : public QWidget {
    Q_OBJECT
public:
    enum class Kind { recents, settings };

    explicit StandInPage(Kind kind, QWidget* parent = nullptr);
    Kind kind() const { return kind_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Kind kind_;
};

}  // namespace vantlo
