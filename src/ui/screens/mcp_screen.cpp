#include "screens/mcp_screen.h"

namespace velmora::ui {

McpScreen::McpScreen(state::Scope &scope, QWidget *parent) : QWidget(parent), m_scope(scope)
{
}

} // namespace velmora::ui
