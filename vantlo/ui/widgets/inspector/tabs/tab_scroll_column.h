#pragma once

class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace vantlo {

// The scrolling column of a format tab, filling `owner`: the panel's surface shows through and
// the bar is the inspector's thin one. `column` receives the content's layout (20-px margins).
QScrollArea* makeTabScrollColumn(QWidget* owner, QVBoxLayout** column);

}  // namespace vantlo
