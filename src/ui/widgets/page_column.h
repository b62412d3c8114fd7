#pragma once
// The scrolling column a page is built from, and the plain labels of its panels.

#include "widgets/basic_widgets.h"

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace velmora::ui {

struct PageColumn {
    QScrollArea *scroll; // the page itself, to put into the screen's layout
    QWidget *content;
    QVBoxLayout *column; // add panels here, top to bottom
};

// A vertical page over a transparent background; `maxWidth` > 0 caps the
// column's width. With `alwaysShowScrollbar` the bar stays visible (and can be
// dragged) even when the pointer is elsewhere.
PageColumn makePageColumn(int maxWidth = 0, bool alwaysShowScrollbar = false);

// The muted caption line under a setting or a panel's intro.
QLabel *mutedLine(const QString &text, QWidget *parent = nullptr);

} // namespace velmora::ui
