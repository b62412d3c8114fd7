#pragma once
// The dashboard: filters, figures, charts and lists over one filter selection.

#include "state/scope.h"

#include <QWidget>

#include <functional>

namespace velmora::ui {

class DashboardScreen : public QWidget {
    Q_OBJECT
public:
    DashboardScreen(state::Scope &scope, std::function<void(const QString &)> onOpenTask, QWidget *parent = nullptr);

private:
    state::Scope &m_scope;
    std::function<void(const QString &)> m_onOpenTask;
};

} // namespace velmora::ui
