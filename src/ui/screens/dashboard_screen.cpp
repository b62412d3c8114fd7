#include "screens/dashboard_screen.h"

namespace velmora::ui {

DashboardScreen::DashboardScreen(state::Scope &scope, std::function<void(const QString &)> onOpenTask, QWidget *parent) : QWidget(parent), m_scope(scope), m_onOpenTask(std::move(onOpenTask))
{
}

} // namespace velmora::ui
