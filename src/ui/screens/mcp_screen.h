#pragma once
// How an MCP client reaches the manager as an MCP server, as the manager
// describes it, with buttons that copy the command line or the JSON
// configuration. The page only reads.

#include "models/mcp_config.h"
#include "state/cell_observer.h"
#include "state/scope.h"

#include <QWidget>

class QLabel;
class QPushButton;
class QStackedLayout;

namespace velmora::ui {

class LoadingError;
class SelectableText;

class McpScreen : public QWidget {
    Q_OBJECT
public:
    explicit McpScreen(state::Scope &scope, QWidget *parent = nullptr);

    // The command line the copy button of the server panel copies: the command,
    // one space, and the arguments joined with single spaces, unquoted.
    static QString commandLine(const McpConfig &config);

private:
    void refresh();
    void showLoading();
    void showError(const std::exception_ptr &error);
    void showConfig(const McpConfigPtr &config);
    QWidget *buildPage();
    // Puts `text` on the clipboard and says so; the clipboard is not waited for.
    void copy(const QString &text);

    state::Scope &m_scope;
    state::CellObserver *m_observer;
    QStackedLayout *m_stack;
    QWidget *m_loading = nullptr;
    LoadingError *m_error = nullptr;
    QWidget *m_page = nullptr;
    McpConfigPtr m_config;
    SelectableText *m_transport = nullptr;
    SelectableText *m_endpoint = nullptr;
    SelectableText *m_command = nullptr;
    SelectableText *m_args = nullptr;
    SelectableText *m_json = nullptr;
};

} // namespace velmora::ui
