#pragma once
// Appearance, cost budget, connection and backend preferences, collectors, and the database reset.

#include "state/scope.h"

#include <QWidget>

namespace velmora::ui {

class SettingsScreen : public QWidget {
    Q_OBJECT
public:
    explicit SettingsScreen(state::Scope &scope, QWidget *parent = nullptr);

private:
    state::Scope &m_scope;
};

} // namespace velmora::ui
