#include "screens/mcp_screen.h"

#include "providers/app_providers.h"
#include "theme/app_theme.h"
#include "theme/fonts.h"
#include "theme/spinner.h"
#include "theme/theme.h"
#include "widgets/basic_widgets.h"
#include "widgets/cursor_shell.h"
#include "widgets/loading_error.h"
#include "widgets/page_column.h"
#include "widgets/selectable_text.h"
#include "widgets/toast.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace velmora::ui {

namespace {

QString joinedArgs(const McpConfig &config) { return config.args().join(QLatin1Char(' ')); }

SelectableText *codeText(qreal lineHeight = 1.0)
{
    return new SelectableText({}, Fonts::mono(12), AppTheme::textPrimary, lineHeight);
}

// A label in a fixed 80-wide column beside a selectable value that wraps.
QWidget *infoRow(const QString &label, SelectableText *value)
{
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("infoRow_") + label);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 3, 0, 3);
    layout->setSpacing(0);
    auto *name = styledLabel(label, Fonts::sans(12), AppTheme::textMuted, row);
    name->setFixedWidth(80);
    layout->addWidget(name, 0, Qt::AlignTop);
    value->setParent(row);
    value->setObjectName(QStringLiteral("infoValue_") + label);
    layout->addWidget(value, 1);
    return row;
}

QPushButton *copyButton(const QString &objectName)
{
    auto *button = new QPushButton(QStringLiteral("Copy"));
    button->setObjectName(objectName);
    button->setCursor(Qt::PointingHandCursor);
    Theme::follow(button, [button] {
        button->setStyleSheet(QStringLiteral(
            "QPushButton { %3 background: transparent; color: %1; padding: 4px 10px; font-size: 12px; }"
            "QPushButton:hover { background: %2; }")
                                  .arg(Theme::readable(AppTheme::accent).name(), AppTheme::accentTint.name(QColor::HexArgb),
                                       QLatin1String(kButtonBoxCss)));
    });
    return button;
}

} // namespace

QString McpScreen::commandLine(const McpConfig &config)
{
    return config.command() + QLatin1Char(' ') + joinedArgs(config);
}

McpScreen::McpScreen(state::Scope &scope, QWidget *parent) : QWidget(parent), m_scope(scope)
{
    setObjectName(QStringLiteral("mcpScreen"));
    Theme::useStyleSheet(this);
    m_stack = new QStackedLayout(this);
    m_observer = new state::CellObserver(scope, this, [this] { refresh(); });
    refresh();
}

void McpScreen::refresh()
{
    m_observer->watch(mcpConfigProvider)
        .when([this](const McpConfigPtr &config) { showConfig(config); },
              [this](const std::exception_ptr &error) { showError(error); }, [this] { showLoading(); });
}

void McpScreen::showLoading()
{
    if (!m_loading) {
        m_loading = centred(new Spinner(36));
        m_loading->setObjectName(QStringLiteral("mcpLoading"));
        m_stack->addWidget(m_loading);
    }
    m_stack->setCurrentWidget(m_loading);
}

void McpScreen::showError(const std::exception_ptr &error)
{
    if (!m_error) {
        m_error = new LoadingError(error, [this] { m_scope.invalidate(mcpConfigProvider); });
        m_stack->addWidget(m_error);
    }
    m_error->setError(error);
    m_stack->setCurrentWidget(m_error);
}

void McpScreen::showConfig(const McpConfigPtr &config)
{
    if (!m_page) {
        m_page = buildPage();
        m_stack->addWidget(m_page);
    }
    m_config = config;
    m_transport->setText(config->transport());
    m_endpoint->setText(config->endpointHint());
    m_command->setText(config->command());
    m_args->setText(joinedArgs(*config));
    m_json->setText(config->configJson());
    m_stack->setCurrentWidget(m_page);
}

QWidget *McpScreen::buildPage()
{
    PageColumn page = makePageColumn();
    page.scroll->setObjectName(QStringLiteral("mcpPage"));

    auto *server = new CursorPanel(QStringLiteral("MCP server"));
    server->setObjectName(QStringLiteral("serverPanel"));
    auto *copyCommand = copyButton(QStringLiteral("copyCommandButton"));
    connect(copyCommand, &QPushButton::clicked, this, [this] { copy(commandLine(*m_config)); });
    server->addTrailing(copyCommand);
    auto *serverBody = new QWidget;
    auto *rows = new QVBoxLayout(serverBody);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    auto *intro = mutedLine(QStringLiteral("Standard MCP server configuration — add this server to any MCP client."));
    rows->addWidget(intro);
    rows->addSpacing(10);
    m_transport = codeText();
    m_endpoint = codeText();
    m_command = codeText();
    m_args = codeText();
    rows->addWidget(infoRow(QStringLiteral("Transport"), m_transport));
    rows->addWidget(infoRow(QStringLiteral("Endpoint"), m_endpoint));
    rows->addWidget(infoRow(QStringLiteral("Command"), m_command));
    rows->addWidget(infoRow(QStringLiteral("Args"), m_args));
    server->setChild(serverBody);
    page.column->addWidget(server);

    auto *json = new CursorPanel(QStringLiteral("JSON Config"));
    json->setObjectName(QStringLiteral("jsonPanel"));
    auto *copyJson = copyButton(QStringLiteral("copyJsonButton"));
    connect(copyJson, &QPushButton::clicked, this, [this] { copy(m_config->configJson()); });
    json->addTrailing(copyJson);
    auto *jsonBody = new QWidget;
    auto *jsonLayout = new QVBoxLayout(jsonBody);
    jsonLayout->setContentsMargins(0, 0, 0, 0);
    m_json = codeText(1.5);
    m_json->setObjectName(QStringLiteral("configJson"));
    jsonLayout->addWidget(m_json);
    json->setChild(jsonBody);
    page.column->addWidget(json);
    page.column->addStretch(1);
    return page.scroll;
}

void McpScreen::copy(const QString &text)
{
    QGuiApplication::clipboard()->setText(text);
    Toast::show(this, QStringLiteral("Copied to clipboard"));
}

} // namespace velmora::ui
