#pragma once
// The dashboard page: watches the filter selection and the payload for it and
// shows a spinner, the error view or the page. While it lives, a timer records
// the time every 15 seconds and fetches the payload again; the page keeps the
// earlier payload on screen meanwhile.

#include "screens/dashboard_page.h"
#include "state/cell_observer.h"
#include "state/scope.h"

#include <QTimer>
#include <QWidget>

#include <exception>
#include <functional>

class QStackedLayout;

namespace velmora::ui {

class LoadingError;

class DashboardScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRefreshIntervalMs = 15'000;

    DashboardScreen(state::Scope &scope, std::function<void(const QString &)> onOpenTask, QWidget *parent = nullptr);

    // What the timer does on each period: record the time, then fetch again.
    void tick();

    const QTimer &refreshTimer() const { return m_timer; }
    const DashboardClock &clock() const { return m_clock; }

    void cycleRange(int delta);
    void cycleTool(int delta);
    void cycleModel(int delta);
    void cycleAgent(int delta);

private:
    void startRefreshTimer();
    void refresh();
    void showLoading();
    void showError(const std::exception_ptr &error);
    void showPage(const AgenticDashboardPtr &dashboard, bool refreshing);
    void dropPage();
    void retry();
    // Stores a new selection; the task list starts again at its first page.
    void select(const DashboardFiltersPtr &filters);
    // The payload on screen, which the chip cycling reads its lists from.
    const AgenticDashboard *shownDashboard() const;

    state::Scope &m_scope;
    std::function<void(const QString &)> m_onOpenTask;
    state::CellObserver *m_observer;
    QStackedLayout *m_stack;
    QWidget *m_loading;
    QWidget *m_errorView;
    LoadingError *m_error;
    DashboardPage *m_page = nullptr;
    AgenticDashboardPtr m_shown;
    DashboardFiltersPtr m_filters;
    QTimer m_timer;
    DashboardClock m_clock;
};

} // namespace velmora::ui
