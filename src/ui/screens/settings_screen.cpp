#include "screens/settings_screen.h"

namespace velmora::ui {

SettingsScreen::SettingsScreen(state::Scope &scope, QWidget *parent) : QWidget(parent), m_scope(scope)
{
}

} // namespace velmora::ui
