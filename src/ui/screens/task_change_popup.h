#pragma once
// The popup of one timeline event: its type and time over the summary and
// every payload entry. Laid over the window as a modal layer: clicks outside
// the dialog close it, as do its close button and Escape. It changes nothing.

#include "models/task.h"

#include <QFrame>
#include <QWidget>

namespace velmora::ui {

// Values longer than this are shown in a box.
inline constexpr int kPayloadInlineMaxChars = 120;

// A monospace value: plain selectable text up to 120 characters, else a boxed
// block with a roomier line height (`maxHeight` 0: as tall as the text).
QWidget *payloadValueWidget(const QString &text, int maxHeight);

// A label in capitals over a selectable value.
class PayloadField : public QWidget {
    Q_OBJECT
public:
    PayloadField(const QString &label, const QString &value, QWidget *parent = nullptr);
};

class TaskChangePopup : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 560;
    static constexpr int kMaxHeight = 500;

    // Opens over `window`'s top-level window; owned by it.
    static TaskChangePopup *open(QWidget *window, const TaskTimelineEvent &event);

    QFrame *dialog() const { return m_dialog; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    TaskChangePopup(QWidget *window, const TaskTimelineEvent &event);
    QWidget *buildHeader(const TaskTimelineEvent &event);
    QWidget *buildBody(const TaskTimelineEvent &event);
    void place();

    QFrame *m_dialog;
    QWidget *m_header = nullptr;
    QWidget *m_bodyContent = nullptr;
};

} // namespace velmora::ui
