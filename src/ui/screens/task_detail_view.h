#pragma once
// One task: a header bar, the "Task info" chips, the session waterfall and the
// event timeline, whose rows open the change popup.

#include "models/task.h"
#include "state/cell_observer.h"

#include <QWidget>

#include <functional>

class QStackedLayout;
class QScrollArea;

namespace velmora::ui {

class LoadingError;

// A label in capitals over a monospace value.
class MetaChip : public QWidget {
    Q_OBJECT
public:
    MetaChip(const QString &label, const QString &value, QWidget *parent = nullptr);
    const QString &label() const { return m_label; }
    const QString &value() const { return m_value; }

private:
    QString m_label;
    QString m_value;
};

// The "Task info" chips of a task: the four counts, then what is known.
std::vector<std::pair<QString, QString>> taskInfoEntries(const TaskSummary &task);

// The event rows, painted on one widget in the order received; a tall
// timeline costs only the rows in view.
class EventTimelineList : public QWidget {
    Q_OBJECT
public:
    EventTimelineList(TaskDetailPtr detail, std::function<void(const TaskTimelineEvent &)> onOpen,
                      QWidget *parent = nullptr);

    int rowCount() const { return int(m_detail->timeline().size()); }
    QRect rowRect(int row) const;
    // The row's second line (the modification detail), empty when not shown.
    QString detailText(int row) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    struct RowLayout {
        int top = 0;
        int height = 0;
        QStringList summary;
        QStringList detail;
    };
    void ensureLayout(int width) const;
    int rowAt(int y) const;
    void paintRow(QPainter &painter, int row) const;

    TaskDetailPtr m_detail;
    std::function<void(const TaskTimelineEvent &)> m_onOpen;
    mutable int m_layoutWidth = -1;
    mutable std::vector<RowLayout> m_rows;
    int m_hoveredRow = -1;
    int m_pressedRow = -1;
};

class TaskDetailView : public QWidget {
    Q_OBJECT
public:
    TaskDetailView(state::Scope &scope, QString taskId, std::function<void()> onBack, QWidget *parent = nullptr);
    const QString &taskId() const { return m_taskId; }

private:
    void refresh();
    void showData(const TaskDetailPtr &detail);
    QWidget *buildHeader(const TaskDetail &detail);
    QWidget *buildBody(const TaskDetailPtr &detail);
    void showChangePopup(const TaskTimelineEvent &event);

    state::Scope &m_scope;
    QString m_taskId;
    std::function<void()> m_onBack;
    state::CellObserver *m_observer;
    QStackedLayout *m_stack;
    QWidget *m_loading;
    LoadingError *m_error;
    QWidget *m_content = nullptr;
    TaskDetailPtr m_shown;
};

} // namespace velmora::ui
