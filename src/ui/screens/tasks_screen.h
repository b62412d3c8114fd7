#pragma once
// The task browser: the paged list, CSV export, and one task's detail.

#include "state/scope.h"

#include <QWidget>

#include "screens/shell_page.h"

#include <functional>

namespace velmora::ui {

class TasksScreen : public QWidget, public ShellPage {
    Q_OBJECT
public:
    TasksScreen(state::Scope &scope, std::function<void(const QString &)> onOpenTask, std::function<void()> onBack, QWidget *parent = nullptr);

    void setOpenTask(const std::optional<QString> &taskId) override;

private:
    state::Scope &m_scope;
    std::function<void(const QString &)> m_onOpenTask;
    std::function<void()> m_onBack;
    std::optional<QString> m_selectedTaskId;
};

} // namespace velmora::ui
