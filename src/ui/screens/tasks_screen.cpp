#include "screens/tasks_screen.h"

#include "screens/task_detail_view.h"
#include "screens/task_list_view.h"
#include "theme/theme.h"

#include <QStackedLayout>

namespace velmora::ui {

TasksScreen::TasksScreen(state::Scope &scope, std::function<void(const QString &)> onOpenTask, std::function<void()> onBack, QWidget *parent) : QWidget(parent), m_scope(scope), m_onOpenTask(std::move(onOpenTask)), m_onBack(std::move(onBack))
{
    setObjectName(QStringLiteral("tasksScreen"));
    Theme::useStyleSheet(this);
    m_stack = new QStackedLayout(this);
}

void TasksScreen::setOpenTask(const std::optional<QString> &taskId)
{
    const bool built = m_detail || m_list;
    if (built && taskId == m_selectedTaskId) return;
    m_selectedTaskId = taskId;
    if (m_detail) {
        m_stack->removeWidget(m_detail);
        m_detail->deleteLater();
        m_detail = nullptr;
    }
    if (taskId) {
        m_detail = new TaskDetailView(m_scope, *taskId, m_onBack);
        m_stack->addWidget(m_detail);
        m_stack->setCurrentWidget(m_detail);
        return;
    }
    if (!m_list) {
        m_list = new TaskListView(m_scope, m_onOpenTask);
        m_stack->addWidget(m_list);
    }
    m_stack->setCurrentWidget(m_list);
}

} // namespace velmora::ui
