#pragma once
// The task browser: the paged list, CSV export, and one task's detail. Which
// task is open belongs to the shell; the screen shows what it is told.

#include "screens/shell_page.h"
#include "state/scope.h"

#include <QWidget>

#include <functional>
#include <optional>

class QStackedLayout;

namespace velmora::ui {

class TaskDetailView;
class TaskListView;

class TasksScreen : public QWidget, public ShellPage {
    Q_OBJECT
public:
    TasksScreen(state::Scope &scope, std::function<void(const QString &)> onOpenTask, std::function<void()> onBack, QWidget *parent = nullptr);

    void setOpenTask(const std::optional<QString> &taskId) override;
    const std::optional<QString> &selectedTaskId() const { return m_selectedTaskId; }
    TaskListView *listView() const { return m_list; }
    TaskDetailView *detailView() const { return m_detail; }

private:
    state::Scope &m_scope;
    std::function<void(const QString &)> m_onOpenTask;
    std::function<void()> m_onBack;
    std::optional<QString> m_selectedTaskId;
    QStackedLayout *m_stack;
    // Built on first need; the list stays while a task is open, so going back
    // finds it where it was.
    TaskListView *m_list = nullptr;
    TaskDetailView *m_detail = nullptr;
};

} // namespace velmora::ui
