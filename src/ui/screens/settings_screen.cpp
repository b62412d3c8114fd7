#include "screens/settings_screen.h"

#include "async/awaiters.h"
#include "errors.h"
#include "providers/app_providers.h"
#include "services/data_files.h"
#include "theme/app_theme.h"
#include "theme/fonts.h"
#include "theme/material_icon.h"
#include "theme/spinner.h"
#include "theme/switch.h"
#include "theme/theme.h"
#include "theme/theme_mode.h"
#include "widgets/basic_widgets.h"
#include "widgets/cursor_shell.h"
#include "widgets/error_text.h"
#include "widgets/page_column.h"
#include "widgets/progress_button.h"
#include "widgets/segmented_choice.h"
#include "widgets/text_field.h"
#include "widgets/toast.h"

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace velmora::ui {

namespace {

// After the stop, a manager that still answers is one this application did not
// start (so the stop left it alone). Deleting its open database files would
// report a reset while it goes on serving the old data.
QCoro::Task<void> requireNoManagerAnswering(AppConfigPtr config)
{
    const QString url = config->baseUrl();
    bool answered = false;
    try {
        co_await ApiService(std::move(config)).health();
        answered = true;
    } catch (...) {
    }
    if (answered)
        throw StateError(QStringLiteral("a manager this application did not start is still running at ") + url +
                         QStringLiteral("; stop it before resetting the database"));
}

QString rgba(const QColor &c)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF(), 0, 'f', 3);
}

QWidget *column(std::initializer_list<QWidget *> children, int spacing = 12)
{
    auto *holder = new QWidget;
    auto *layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget *child : children) layout->addWidget(child);
    return holder;
}

// A collector's frame: white at 10 % on the dark panel, the light theme's
// outline on the light one (white would vanish there); read at paint time so
// it follows a theme switch.
class CollectorBox : public QWidget {
protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Theme::isDark() ? withAlpha(Qt::white, 0.10) : AppTheme::borderLight, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }
};

QLabel *primaryLabel(const QString &text, int weight = 400)
{
    return styledLabel(text, Fonts::sans(13, weight), AppTheme::textPrimary);
}

// A setting's title (with a muted line under it when given) and its switch at the right.
QWidget *switchRow(const QString &title, const QString &subtitle, Switch *control)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(primaryLabel(title));
    if (!subtitle.isEmpty()) texts->addWidget(mutedLine(subtitle));
    layout->addLayout(texts, 1);
    layout->addWidget(control, 0, Qt::AlignVCenter);
    return row;
}

QPushButton *outlinedButton(const QString &text, const QString &objectName)
{
    auto *button = new QPushButton(text);
    button->setObjectName(objectName);
    button->setCursor(Qt::PointingHandCursor);
    Theme::setButtonKind(button, ButtonKind::Outlined);
    return button;
}

QPushButton *textButton(const QString &text, const QColor &color, const QString &objectName)
{
    auto *button = new QPushButton(text);
    button->setObjectName(objectName);
    button->setCursor(Qt::PointingHandCursor);
    Theme::follow(button, [button, color] {
        button->setStyleSheet(QStringLiteral("QPushButton { %1 background: transparent; color: %2; padding: 8px 14px; }"
                                             "QPushButton:hover { background: %3; }")
                                  .arg(QLatin1String(kButtonBoxCss), rgba(Theme::readable(color)),
                                       rgba(withAlpha(color, 0.12))));
    });
    return button;
}

QString collectorsText(const CollectorStatus &status)
{
    QString text = QStringLiteral("Collectors: ")
                   + (status.running() ? QStringLiteral("running") : QStringLiteral("stopped"));
    if (!status.collectors().isEmpty()) text += QStringLiteral(" (") + status.collectors().join(QStringLiteral(", ")) + ')';
    return text;
}

// The compact format chooser; the application's field look hides the
// stock drop-down arrow, so it draws its own.
class FormatChooser : public QComboBox {
protected:
    void paintEvent(QPaintEvent *event) override
    {
        QComboBox::paintEvent(event);
        QPainter p(this);
        MaterialIcon::paint(p, QRectF(width() - 22, 0, 16, height()), QStringLiteral("expand_more"), AppTheme::textMuted);
    }
};

// The question before a reset; only "Reset" answers yes.
QDialog *makeResetDialog(QWidget *parent)
{
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("resetDialog"));
    dialog->setWindowTitle(QStringLiteral("Reset Database"));
    dialog->setStyleSheet(QStringLiteral("QDialog { background: %1; }").arg(AppTheme::surfaceDark.name()));
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 22, 24, 14);
    layout->setSpacing(14);
    layout->addWidget(styledLabel(QStringLiteral("Reset Database"), Fonts::display(18, 700, -0.3), AppTheme::textBright));
    auto *text = primaryLabel(QStringLiteral("This will delete all data and restart the backend. Continue?"));
    text->setWordWrap(true);
    layout->addWidget(text);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = textButton(QStringLiteral("Cancel"), AppTheme::accent, QStringLiteral("cancelResetButton"));
    auto *reset = textButton(QStringLiteral("Reset"), AppTheme::danger, QStringLiteral("confirmResetButton"));
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(reset, &QPushButton::clicked, dialog, &QDialog::accept);
    buttons->addWidget(cancel);
    buttons->addWidget(reset);
    layout->addLayout(buttons);
    dialog->setMinimumWidth(380);
    return dialog;
}

} // namespace

SettingsScreen::SettingsScreen(state::Scope &scope, QWidget *parent) : QWidget(parent), m_scope(scope)
{
    setObjectName(QStringLiteral("settingsScreen"));
    Theme::useStyleSheet(this);
    m_formats.fill(QString::fromLatin1(CollectorConfig::kDefaultFormat));
    m_stack = new QStackedLayout(this);
    m_observer = new state::CellObserver(scope, this, [this] { refresh(); });
    refresh();
}

// ---- page ------------------------------------------------------------------------

void SettingsScreen::refresh()
{
    const auto config = m_observer->watch(appConfigProvider);
    m_observer->watch(backendServiceProvider);
    m_observer->watch(collectorStatusProvider);
    m_observer->watch(agentsProvider);
    m_observer->watch(themeModeProvider);
    config.when(
        [this](const AppConfigPtr &c) {
            if (!m_page) m_page = buildPage();
            if (!m_loaded) loadFromConfig(*c);
            showPage();
        },
        [this](const std::exception_ptr &error) { showError(error); }, [this] { showLoading(); });
}

void SettingsScreen::showLoading()
{
    if (!m_loadingView) {
        m_loadingView = centred(new Spinner(36));
        m_loadingView->setObjectName(QStringLiteral("settingsLoading"));
        m_stack->addWidget(m_loadingView);
    }
    m_stack->setCurrentWidget(m_loadingView);
}

void SettingsScreen::showError(const std::exception_ptr &error)
{
    if (!m_errorView) {
        m_errorView = styledLabel({}, Fonts::sans(13), AppTheme::textMuted);
        m_errorView->setObjectName(QStringLiteral("settingsError"));
        m_errorView->setAlignment(Qt::AlignCenter);
        m_errorView->setWordWrap(true);
        m_stack->addWidget(m_errorView);
    }
    m_errorView->setText(errorText(error));
    m_stack->setCurrentWidget(m_errorView);
}

void SettingsScreen::showPage()
{
    if (m_stack->indexOf(m_page) < 0) m_stack->addWidget(m_page);
    updatePage();
    m_stack->setCurrentWidget(m_page);
}

// What a rebuild changes: the theme choice, the backend lines and the busy buttons.
void SettingsScreen::updatePage()
{
    m_theme->setSelectedIndex(int(m_scope.read(themeModeProvider)));
    m_backendState->setText(QStringLiteral("Backend state: ")
                            + backendStateName(m_scope.read(backendServiceProvider)->state()));
    const auto status = m_scope.read(collectorStatusProvider);
    m_collectorsLine->setVisible(status.hasData());
    if (status.hasData()) m_collectorsLine->setText(collectorsText(**status.carriedData()));
    const auto agents = m_scope.read(agentsProvider);
    m_agentsLine->setVisible(agents.hasData());
    if (agents.hasData())
        m_agentsLine->setText(QStringLiteral("Registered agents: ") + QString::number(agents.carriedData()->size()));
    m_saveBudget->setBusy(m_savingBudget);
    m_reset->setBusy(m_resetting);
}

QWidget *SettingsScreen::buildPage()
{
    PageColumn page = makePageColumn(kMaxWidth, true);
    page.scroll->setObjectName(QStringLiteral("settingsPage"));
    page.column->addWidget(buildAppearancePanel());
    page.column->addWidget(buildBudgetPanel());
    page.column->addWidget(buildPreferencesPanel());
    page.column->addWidget(buildDangerPanel());
    page.column->addStretch(1);
    return page.scroll;
}

QWidget *SettingsScreen::buildAppearancePanel()
{
    auto *panel = new CursorPanel(QStringLiteral("Appearance"));
    m_theme = new SegmentedChoice({QStringLiteral("System"), QStringLiteral("Light"), QStringLiteral("Dark")});
    m_theme->setObjectName(QStringLiteral("themeChoice"));
    connect(m_theme, &SegmentedChoice::chosen, this,
            [this](int index) { m_scope.notifier(themeModeProvider).setThemeMode(ThemeMode(index)); });
    panel->setChild(column({primaryLabel(QStringLiteral("Theme")), m_theme}, 8));
    return panel;
}

QWidget *SettingsScreen::buildBudgetPanel()
{
    auto *panel = new CursorPanel(QStringLiteral("Cost budget"),
                                  QStringLiteral("Optional spend ceiling — the dashboard flags when you're close to it"));
    m_budget = new TextField(QStringLiteral("Budget (USD)"), QStringLiteral("Leave blank to disable"));
    m_budget->setObjectName(QStringLiteral("budgetField"));
    m_budget->setPrefix(QStringLiteral("$ "));
    m_budget->edit()->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    m_saveBudget = new ProgressButton(QStringLiteral("Save"));
    m_saveBudget->setObjectName(QStringLiteral("saveBudgetButton"));
    connect(m_saveBudget, &QPushButton::clicked, this, [this] { saveBudget(); });
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(m_budget, 1);
    // Level with the field, not with its label and help text.
    layout->addWidget(m_saveBudget, 0, Qt::AlignVCenter);
    panel->setChild(row);
    return panel;
}

QWidget *SettingsScreen::buildPreferencesPanel()
{
    auto *panel = new CursorPanel(QStringLiteral("Preferences"));
    auto *body = new QWidget;
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    layout->addWidget(new CursorSectionHeader(QStringLiteral("API")));
    m_host = new TextField(QStringLiteral("Host"), QStringLiteral("Manager API host"));
    m_host->setObjectName(QStringLiteral("hostField"));
    layout->addWidget(m_host);
    m_port = new TextField(QStringLiteral("Port"), QStringLiteral("Manager API port"));
    m_port->setObjectName(QStringLiteral("portField"));
    m_port->edit()->setInputMethodHints(Qt::ImhDigitsOnly);
    layout->addWidget(m_port);
    m_useTls = new Switch;
    m_useTls->setObjectName(QStringLiteral("useTlsSwitch"));
    layout->addWidget(switchRow(QStringLiteral("Use TLS (HTTPS)"), {}, m_useTls));

    m_token = new TextField(QStringLiteral("Admin token"),
                            QStringLiteral("Bearer token for /api/v1 (also in manager/data/admin-token)"));
    m_token->setObjectName(QStringLiteral("tokenField"));
    m_token->edit()->setEchoMode(QLineEdit::Password);
    m_tokenVisibility = m_token->edit()->addAction(MaterialIcon::icon(QStringLiteral("visibility"), 18, AppTheme::textMuted),
                                                   QLineEdit::TrailingPosition);
    m_tokenVisibility->setObjectName(QStringLiteral("tokenVisibility"));
    connect(m_tokenVisibility, &QAction::triggered, this, [this] {
        const bool obscured = m_token->edit()->echoMode() == QLineEdit::Password;
        m_token->edit()->setEchoMode(obscured ? QLineEdit::Normal : QLineEdit::Password);
        // An open eye offers to show the token; a crossed-out one to hide it again.
        m_tokenVisibility->setIcon(MaterialIcon::icon(obscured ? QStringLiteral("visibility_off")
                                                               : QStringLiteral("visibility"),
                                                      18, AppTheme::textMuted));
    });
    layout->addWidget(m_token);
    auto *clear = outlinedButton(QStringLiteral("Clear token"), QStringLiteral("clearTokenButton"));
    connect(clear, &QPushButton::clicked, this, [this] { clearToken(); });
    layout->addWidget(clear, 0, Qt::AlignLeft);

    layout->addWidget(new CursorSectionHeader(QStringLiteral("Backend")));
    m_managerPath = new TextField(QStringLiteral("Manager path"), QStringLiteral("Dev only — release builds use bundled backend"));
    m_managerPath->setObjectName(QStringLiteral("managerPathField"));
    layout->addWidget(m_managerPath);
    m_dataDir = new TextField(QStringLiteral("Data directory"), QStringLiteral("SQLite DB and secrets (default: app data dir)"));
    m_dataDir->setObjectName(QStringLiteral("dataDirField"));
    layout->addWidget(m_dataDir);
    m_autoStart = new Switch;
    m_autoStart->setObjectName(QStringLiteral("autoStartSwitch"));
    layout->addWidget(switchRow(QStringLiteral("Auto-start backend"),
                                QStringLiteral("Launch bundled or dev backend on app start"), m_autoStart));
    m_backendState = mutedLine({});
    m_backendState->setObjectName(QStringLiteral("backendStateLine"));
    m_collectorsLine = mutedLine({});
    m_collectorsLine->setObjectName(QStringLiteral("collectorsLine"));
    m_agentsLine = mutedLine({});
    m_agentsLine->setObjectName(QStringLiteral("agentsLine"));
    layout->addWidget(column({m_backendState, m_collectorsLine, m_agentsLine}, 4));

    layout->addWidget(new CursorSectionHeader(QStringLiteral("Collectors")));
    for (std::size_t i = 0; i < kToolCount; ++i) layout->addWidget(buildCollectorBox(i));

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    auto *save = new QPushButton(QStringLiteral("Save"));
    save->setObjectName(QStringLiteral("saveButton"));
    save->setCursor(Qt::PointingHandCursor);
    connect(save, &QPushButton::clicked, this, [this] { this->save(); });
    auto *restart = outlinedButton(QStringLiteral("Restart backend"), QStringLiteral("restartButton"));
    connect(restart, &QPushButton::clicked, this, [this] { restartBackend(); });
    buttons->addWidget(save);
    buttons->addWidget(restart);
    buttons->addStretch(1);
    layout->addSpacing(4);
    layout->addLayout(buttons);
    panel->setChild(body);
    return panel;
}

QWidget *SettingsScreen::buildCollectorBox(std::size_t index)
{
    const CollectorTool &tool = kCollectorTools[index];
    const QString id = QString::fromLatin1(tool.toolId);
    auto *box = new CollectorBox;
    box->setObjectName(QStringLiteral("collector_") + id);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(12, 10, 12, 12);
    layout->setSpacing(10);

    auto *header = new QHBoxLayout;
    header->addWidget(primaryLabel(QString::fromLatin1(tool.settingsName), 600), 1);
    auto *chooser = new FormatChooser;
    chooser->setObjectName(QStringLiteral("format_") + id);
    // A stored format arrives after the first layout and may be longer than the offered ones.
    chooser->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    chooser->setStyleSheet(QStringLiteral("QComboBox { padding: 4px 26px 4px 10px; min-width: 56px; }"));
    for (const FormatChoice &choice : formatChoices()) chooser->addItem(choice.label, choice.stored);
    connect(chooser, &QComboBox::activated, this,
            [this, index, chooser](int item) { m_formats[index] = chooser->itemData(item).toString(); });
    m_formatChoosers[index] = chooser;
    header->addWidget(chooser);
    layout->addLayout(header);

    m_patterns[index] = new TextField(QStringLiteral("File pattern"));
    m_patterns[index]->setObjectName(QStringLiteral("pattern_") + id);
    layout->addWidget(m_patterns[index]);
    m_paths[index] = new TextField(QStringLiteral("Paths (semicolon-separated)"));
    m_paths[index]->setObjectName(QStringLiteral("paths_") + id);
    layout->addWidget(m_paths[index]);
    setFormat(index, m_formats[index]);
    return box;
}

QWidget *SettingsScreen::buildDangerPanel()
{
    auto *panel = new CursorPanel(QStringLiteral("Danger Zone"));
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(column({primaryLabel(QStringLiteral("Reset SQLite Database"), 500),
                              mutedLine(QStringLiteral("Delete all data and restart the backend from scratch."))},
                             2),
                      1);
    m_reset = new ProgressButton(QStringLiteral("Reset Database"));
    m_reset->setObjectName(QStringLiteral("resetButton"));
    Theme::follow(m_reset, [reset = m_reset] {
        constexpr double tint = 0.2;
        reset->setStyleSheet(QStringLiteral("QPushButton { %4 padding: 10px 16px; background: %1; color: %2; }"
                                            "QPushButton:hover { background: %3; }"
                                            "QPushButton:disabled { background: %1; }")
                                 .arg(rgba(withAlpha(AppTheme::danger, tint)), rgba(Theme::readableOnTint(AppTheme::danger, tint)),
                                      rgba(withAlpha(AppTheme::danger, 0.28)), QLatin1String(kButtonBoxCss)));
    });
    connect(m_reset, &QPushButton::clicked, this, [this] { resetDatabase(); });
    layout->addWidget(m_reset, 0, Qt::AlignVCenter);
    panel->setChild(row);
    return panel;
}

// ---- fields ----------------------------------------------------------------------

SettingsForm SettingsScreen::form() const
{
    SettingsForm f;
    if (!m_page) return f;
    f.host = m_host->text();
    f.port = m_port->text();
    f.adminToken = m_token->text();
    f.managerPath = m_managerPath->text();
    f.dataDir = m_dataDir->text();
    f.useTls = m_useTls->isChecked();
    f.autoStart = m_autoStart->isChecked();
    for (std::size_t i = 0; i < kToolCount; ++i) {
        f.watchPaths[i] = m_paths[i]->text();
        f.filePatterns[i] = m_patterns[i]->text();
        f.formats[i] = m_formats[i];
    }
    return f;
}

void SettingsScreen::loadFromConfig(const AppConfig &config)
{
    m_host->setText(config.host());
    m_port->setText(QString::number(config.port()));
    m_managerPath->setText(config.managerPath());
    m_dataDir->setText(config.dataDir());
    m_token->setText(config.adminToken());
    m_autoStart->setChecked(config.autoStartBackend());
    m_useTls->setChecked(config.useTls());
    for (std::size_t i = 0; i < kToolCount; ++i) m_paths[i]->setText(config.watchPaths(i));
    m_loaded = true;
    fetchCollectorConfigs();
    fetchBudget();
}

// A stored format the chooser does not offer is shown as itself and kept.
void SettingsScreen::setFormat(std::size_t index, const QString &format)
{
    m_formats[index] = format;
    QComboBox *chooser = m_formatChoosers[index];
    int item = chooser->findData(format);
    if (item < 0) {
        chooser->addItem(formatLabel(format), format);
        item = chooser->count() - 1;
    }
    chooser->setCurrentIndex(item);
}

void SettingsScreen::showMessage(const QString &text, bool failure) { Toast::show(this, text, failure); }

// ---- fetches ---------------------------------------------------------------------
// Each runs at most once per opening; a failure leaves the fields as they are.

QCoro::Task<void> SettingsScreen::fetchBudget()
{
    if (m_budgetLoaded || m_budgetLoading) co_return;
    m_budgetLoading = true;
    QPointer<SettingsScreen> self(this);
    std::optional<std::optional<double>> budget;
    try {
        const auto api = m_scope.read(apiServiceProvider);
        budget = co_await api->getCostBudget();
    } catch (...) {
    }
    if (!self) co_return;
    if (budget) m_budget->setText(budgetText(*budget));
    m_budgetLoaded = true;
    m_budgetLoading = false;
    refresh();
}

QCoro::Task<void> SettingsScreen::fetchCollectorConfigs()
{
    if (m_collectorsLoaded || m_collectorsLoading) co_return;
    m_collectorsLoading = true;
    QPointer<SettingsScreen> self(this);
    std::optional<CollectorConfigs> configs;
    try {
        const auto api = m_scope.read(apiServiceProvider);
        configs = co_await api->collectorConfigs();
    } catch (...) {
    }
    if (!self) co_return;
    if (configs) {
        for (std::size_t i = 0; i < kToolCount; ++i) {
            const CollectorConfig config = collectorConfigFor(*configs, i);
            setFormat(i, config.format());
            m_patterns[i]->setText(config.filePattern());
        }
    }
    m_collectorsLoaded = true;
    m_collectorsLoading = false;
    refresh();
}

// ---- actions ---------------------------------------------------------------------
// Each reads the fields before its first wait. After a wait the page may be
// gone (another tab was chosen): then only the steps that do not touch it run.

QCoro::Task<void> SettingsScreen::save()
{
    QPointer<SettingsScreen> self(this);
    QPointer<state::Scope> scope(&m_scope);
    const SettingsForm fields = form();
    try {
        const AppConfigPtr config = configFromForm(*configInForce(m_scope.read(appConfigProvider)), fields);
        co_await m_scope.notifier(appConfigProvider).update(config);
    } catch (...) {
        co_return; // not saved, and nothing to say beyond what the stores reported
    }
    if (!scope || scope->isDisposed()) co_return;
    scope->invalidate(backendReadyProvider);
    QString refusal;
    try {
        // The new configuration restarts the manager the application launched;
        // the collectors' settings go to it once it answers again, or they
        // would be lost on the way down.
        const auto backend = scope->read(backendServiceProvider);
        const auto api = scope->read(apiServiceProvider);
        co_await backend->ensureRunning();
        co_await api->saveCollectorConfigs(collectorConfigsFromForm(fields));
    } catch (const ApiException &e) {
        refusal = e.text();
    } catch (...) {
        // A manager that cannot be reached keeps its collector settings; the
        // configuration itself is saved.
    }
    if (!self) co_return;
    // A manager that answered but refused the collector settings must not
    // pass for a complete save.
    if (refusal.isEmpty()) self->showMessage(QStringLiteral("Settings saved"));
    else self->showMessage(QStringLiteral("Settings saved, but the collector settings were refused: ") + refusal, true);
}

QCoro::Task<void> SettingsScreen::saveBudget()
{
    const auto budget = parseBudget(m_budget->text());
    if (!budget) {
        showMessage(QStringLiteral("Enter a valid number for the budget"), true);
        co_return;
    }
    QPointer<SettingsScreen> self(this);
    QPointer<state::Scope> scope(&m_scope);
    m_savingBudget = true;
    m_saveBudget->setBusy(true);
    QString failure;
    try {
        const auto api = m_scope.read(apiServiceProvider);
        co_await api->setCostBudget(*budget);
        if (scope && !scope->isDisposed()) scope->invalidate(backendReadyProvider);
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (!self) co_return;
    if (failure.isEmpty())
        showMessage(budget->has_value() ? QStringLiteral("Budget saved") : QStringLiteral("Budget cleared"));
    else
        showMessage(QStringLiteral("Failed to save budget: ") + failure, true);
    m_savingBudget = false;
    m_saveBudget->setBusy(false);
}

QCoro::Task<void> SettingsScreen::clearToken()
{
    QPointer<SettingsScreen> self(this);
    try {
        co_await m_scope.notifier(appConfigProvider).clearAdminToken();
    } catch (...) {
        co_return;
    }
    if (!self) co_return;
    m_token->setText({});
    showMessage(QStringLiteral("Admin token cleared"));
}

QCoro::Task<void> SettingsScreen::restartBackend()
{
    QPointer<SettingsScreen> self(this);
    QPointer<state::Scope> scope(&m_scope);
    try {
        const auto backend = m_scope.read(backendServiceProvider);
        co_await backend->stop();
        if (!scope || scope->isDisposed()) co_return;
        scope->invalidate(backendReadyProvider);
        co_await backend->ensureRunning();
    } catch (...) {
        co_return;
    }
    if (self) self->showMessage(QStringLiteral("Backend restarted"));
}

QCoro::Task<bool> SettingsScreen::confirmReset()
{
    QPointer<QDialog> dialog = makeResetDialog(this);
    dialog->open();
    // Closed any way but "Reset" (Cancel, Escape, the window's close) is a no;
    // so is the page going away with the dialog.
    const bool finished = co_await async::waitForSignal(dialog.data(), &QDialog::finished, std::chrono::milliseconds(-1));
    const bool confirmed = finished && dialog && dialog->result() == QDialog::Accepted;
    if (dialog) dialog->deleteLater();
    co_return confirmed;
}

QCoro::Task<void> SettingsScreen::resetDatabase()
{
    QPointer<SettingsScreen> self(this);
    QPointer<state::Scope> scope(&m_scope);
    const bool confirmed = co_await confirmReset();
    if (!confirmed || !self || !scope) co_return;
    m_resetting = true;
    m_reset->setBusy(true);
    QString failure;
    try {
        // The configuration in force, not what the fields hold unsaved.
        const auto backend = m_scope.read(backendServiceProvider);
        const auto config = configInForce(m_scope.read(appConfigProvider));
        co_await backend->stop();
        co_await requireNoManagerAnswering(config);
        co_await deleteSqliteDatabaseFiles(resetDataDir(*config));
        if (scope && !scope->isDisposed()) scope->invalidate(backendReadyProvider);
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (!self) co_return;
    if (failure.isEmpty())
        showMessage(QStringLiteral("Database reset successfully"));
    else
        showMessage(QStringLiteral("Failed to reset database: ") + failure, true);
    m_resetting = false;
    m_reset->setBusy(false);
}

} // namespace velmora::ui
