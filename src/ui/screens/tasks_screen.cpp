#include "screens/tasks_screen.h"

namespace velmora::ui {

TasksScreen::TasksScreen(state::Scope &scope, std::function<void(const QString &)> onOpenTask, std::function<void()> onBack, QWidget *parent) : QWidget(parent), m_scope(scope), m_onOpenTask(std::move(onOpenTask)), m_onBack(std::move(onBack))
{
}

void TasksScreen::setOpenTask(const std::optional<QString> &taskId) { m_selectedTaskId = taskId; }

} // namespace velmora::ui
