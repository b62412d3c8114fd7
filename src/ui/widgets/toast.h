#pragma once
// The main window's transient message: a short text at the bottom of the
// window for 4 seconds, on the surface colour for success and on the danger
// colour for a failure. A new message replaces the one showing.

#include <QString>

class QWidget;

namespace velmora::ui {

class Toast {
public:
    static constexpr int kDurationMs = 4000;
    // Shows `text` over `window` (any widget; its top-level window is used).
    // Returns the message widget, owned by the window.
    static QWidget *show(QWidget *window, const QString &text, bool failure = false);
};

} // namespace velmora::ui
