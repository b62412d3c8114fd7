#include "screens/home_screen.h"

#include "models/task.h"
#include "providers/app_providers.h"
#include "providers/notification_watcher_provider.h"
#include "screens/dashboard_screen.h"
#include "screens/mcp_screen.h"
#include "screens/reading_history_status.h"
#include "screens/settings_screen.h"
#include "screens/shell_page.h"
#include "screens/tasks_screen.h"
#include "theme/app_theme.h"
#include "theme/fonts.h"
#include "theme/spinner.h"
#include "theme/theme.h"
#include "widgets/cursor_shell.h"
#include "widgets/loading_error.h"
#include "widgets/status_chip.h"
#include "widgets/basic_widgets.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QTimer>
#include <QVBoxLayout>

namespace velmora::ui {

namespace {

QWidget *buildPage(int index, HomeScreen &home)
{
    state::Scope &scope = home.scope();
    switch (index) {
    case 0:
        return new DashboardScreen(scope, [&home](const QString &id) { home.openTask(id); });
    case 1:
        return new TasksScreen(
            scope, [&home](const QString &id) { home.openTask(id); }, [&home] { home.clearTask(); });
    case 2:
        return new McpScreen(scope);
    case 3:
        return new SettingsScreen(scope);
    default:
        return new QWidget;
    }
}

// How long after the window is built the notifications are set up.
constexpr int kNotificationsInitDelayMs = 250;

HomeScreen::PageFactory &pageFactory()
{
    static HomeScreen::PageFactory factory = buildPage;
    return factory;
}

// A 200 ms cross-fade: a picture of the old page fades out over the new one.
void crossFade(QWidget *area, QWidget *oldPage)
{
    if (!oldPage || !area->isVisible()) return;
    auto *snapshot = new QLabel(area);
    snapshot->setPixmap(oldPage->grab());
    snapshot->setGeometry(oldPage->geometry());
    snapshot->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *effect = new QGraphicsOpacityEffect(snapshot);
    snapshot->setGraphicsEffect(effect);
    snapshot->show();
    snapshot->raise();
    auto *fade = new QPropertyAnimation(effect, "opacity", snapshot);
    fade->setDuration(200);
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    QObject::connect(fade, &QPropertyAnimation::finished, snapshot, &QObject::deleteLater);
    fade->start();
}

} // namespace

void HomeScreen::setPageFactory(PageFactory factory) { pageFactory() = std::move(factory); }

HomeScreen::HomeScreen(state::Scope &scope, QWidget *parent) : QWidget(parent), m_scope(scope)
{
    setObjectName(QStringLiteral("homeScreen"));
    m_stack = new QStackedLayout(this);
    m_observer = new state::CellObserver(scope, this, [this] { refresh(); });
    // Not awaited, and not before the window is shown: connecting to the
    // session bus takes a while, and a first notification waits for it anyway.
    QTimer::singleShot(kNotificationsInitDelayMs, this, [] { NotificationService::instance().init(); });
    refresh();
}

void HomeScreen::refresh()
{
    m_observer->watch(notificationWatcherProvider);
    const auto config = m_observer->watch(appConfigProvider);
    m_observer->watch(backendServiceProvider);
    m_observer->watch(healthProvider);
    config.when([this](const AppConfigPtr &) { ensureFrame(); updateFrame(); },
                [this](const std::exception_ptr &error) { showError(error); },
                [this] { showLoading(); });
}

void HomeScreen::showLoading()
{
    if (!m_loading) {
        auto *spinner = new Spinner(36);
        m_loading = centred(spinner);
        m_loading->setObjectName(QStringLiteral("loadingView"));
        m_stack->addWidget(m_loading);
    }
    m_stack->setCurrentWidget(m_loading);
}

void HomeScreen::showError(const std::exception_ptr &error)
{
    if (!m_error) {
        m_error = filled(new LoadingError(error));
        m_error->setObjectName(QStringLiteral("configErrorView"));
        m_stack->addWidget(m_error);
    }
    m_stack->setCurrentWidget(m_error);
}

void HomeScreen::ensureFrame()
{
    if (m_frame) return;
    m_frame = new QWidget;
    m_frame->setObjectName(QStringLiteral("frame"));
    auto *row = new QHBoxLayout(m_frame);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_activityBar = new CursorActivityBar(
        m_selected, [this](int i) { select(i); }, [this] { refreshAll(); }, m_frame);
    row->addWidget(m_activityBar);

    auto *column = new QVBoxLayout;
    column->setSpacing(0);
    m_titleBar = new CursorTitleBar(m_frame);
    column->addWidget(m_titleBar);
    m_pageArea = new QWidget(m_frame);
    m_pageArea->setObjectName(QStringLiteral("pageArea"));
    auto *pageLayout = new QVBoxLayout(m_pageArea);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_pageArea, 1);
    m_baseUrl = new CursorStatusItem({}, QStringLiteral("link"));
    m_baseUrl->setObjectName(QStringLiteral("baseUrl"));
    auto *product = new CursorStatusItem(QStringLiteral("Velmora Lite"));
    // Once a first read is over, its totals are worth showing at once.
    auto *reading = new ReadingHistoryStatus(m_scope, [this] { refreshData(); }, m_frame);
    column->addWidget(new CursorStatusBar({m_baseUrl, reading}, {product}, m_frame));
    row->addLayout(column, 1);
    m_stack->addWidget(m_frame);
}

void HomeScreen::updateFrame()
{
    m_stack->setCurrentWidget(m_frame);
    const auto config = configInForce(m_scope.read(appConfigProvider));
    m_baseUrl->setText(config->baseUrl());

    // Backend indicator: the last health answer, else the supervisor's state.
    const auto health = m_scope.read(healthProvider).valueOrNull();
    const bool up = health && *health ? (*health)->isOk()
                                      : m_scope.read(backendServiceProvider)->state() == BackendState::running;
    m_titleBar->statusChip()->set(QStringLiteral("backend"), up ? AppTheme::success : AppTheme::warning, up);

    std::optional<QString> breadcrumb;
    if (m_selected == 1 && m_openTask) {
        const auto detail = m_observer->watch(taskDetailProvider(*m_openTask));
        breadcrumb = detail.maybeWhen([](const TaskDetailPtr &d) { return d->displayLabel(); },
                                      [this] { return TaskSummary::formatTaskId(*m_openTask); });
    }
    m_titleBar->set(cursorNavItems().at(std::size_t(m_selected)).label, breadcrumb);
    m_activityBar->setSelectedIndex(m_selected);
    showPage();
}

void HomeScreen::showPage()
{
    if (m_pageIndex == m_selected && m_page) {
        if (auto *page = dynamic_cast<ShellPage *>(m_page.data())) page->setOpenTask(m_openTask);
        return;
    }
    QWidget *old = m_page;
    m_pageIndex = m_selected;
    m_page = pageFactory()(m_selected, *this);
    m_page->setObjectName(QStringLiteral("page_%1").arg(m_selected));
    if (auto *page = dynamic_cast<ShellPage *>(m_page.data())) page->setOpenTask(m_openTask);
    m_pageArea->layout()->addWidget(m_page);
    crossFade(m_pageArea, old);
    if (old) {
        m_pageArea->layout()->removeWidget(old);
        delete old; // discarded with its state: edits, scroll position, timers
    }
    emit pageChanged(m_selected);
}

void HomeScreen::select(int index)
{
    m_selected = index;
    if (index != 1) m_openTask.reset();
    refresh();
}

void HomeScreen::openTask(const QString &id)
{
    m_openTask = id;
    m_selected = 1;
    refresh();
}

void HomeScreen::clearTask()
{
    m_openTask.reset();
    refresh();
}

void HomeScreen::refreshData()
{
    if (m_scope.isDisposed()) return;
    const auto filters = m_scope.read(dashboardFiltersProvider);
    m_scope.invalidate(dashboardProvider(filters));
    m_scope.invalidate(tasksProvider(filters));
    m_scope.invalidate(agentsProvider);
}

void HomeScreen::refreshAll()
{
    refreshData();
    m_scope.invalidate(mcpConfigProvider);
    m_scope.invalidate(healthProvider);
    m_scope.invalidate(collectorStatusProvider);
}

} // namespace velmora::ui
