#pragma once
// How to connect an AI agent to the manager's MCP server, with copy buttons.

#include "state/scope.h"

#include <QWidget>

namespace velmora::ui {

class McpScreen : public QWidget {
    Q_OBJECT
public:
    explicit McpScreen(state::Scope &scope, QWidget *parent = nullptr);

private:
    state::Scope &m_scope;
};

} // namespace velmora::ui
