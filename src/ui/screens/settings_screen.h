#pragma once
// Theme, cost budget, connection and backend preferences, each collector's
// watch paths, file pattern and format, backend restart, clearing the admin
// token, and the database reset. Edits live in the page until a Save; leaving
// the page discards them.

#include "screens/settings_form.h"
#include "state/cell_observer.h"
#include "state/scope.h"

#include <QCoroTask>
#include <QWidget>

#include <array>

class QComboBox;
class QLabel;
class QLineEdit;
class QStackedLayout;

namespace velmora::ui {

class ProgressButton;
class SegmentedChoice;
class Switch;
class TextField;

class SettingsScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 520;

    explicit SettingsScreen(state::Scope &scope, QWidget *parent = nullptr);

    // The fields as they stand.
    SettingsForm form() const;

private:
    void refresh();
    void showLoading();
    void showError(const std::exception_ptr &error);
    void showPage();
    void updatePage();

    QWidget *buildPage();
    QWidget *buildAppearancePanel();
    QWidget *buildBudgetPanel();
    QWidget *buildPreferencesPanel();
    QWidget *buildCollectorBox(std::size_t index);
    QWidget *buildDangerPanel();

    void loadFromConfig(const AppConfig &config);
    void setFormat(std::size_t index, const QString &format);
    void showMessage(const QString &text, bool failure = false);

    QCoro::Task<void> fetchBudget();
    QCoro::Task<void> fetchCollectorConfigs();
    QCoro::Task<void> save();
    QCoro::Task<void> saveBudget();
    QCoro::Task<void> clearToken();
    QCoro::Task<void> restartBackend();
    QCoro::Task<void> resetDatabase();
    QCoro::Task<bool> confirmReset();

    state::Scope &m_scope;
    state::CellObserver *m_observer;
    QStackedLayout *m_stack;
    QWidget *m_loadingView = nullptr;
    QLabel *m_errorView = nullptr;
    QWidget *m_page = nullptr;

    bool m_loaded = false;
    bool m_budgetLoaded = false;
    bool m_budgetLoading = false;
    bool m_savingBudget = false;
    bool m_collectorsLoaded = false;
    bool m_collectorsLoading = false;
    bool m_resetting = false;
    std::array<QString, kToolCount> m_formats;

    SegmentedChoice *m_theme = nullptr;
    TextField *m_budget = nullptr;
    ProgressButton *m_saveBudget = nullptr;
    TextField *m_host = nullptr;
    TextField *m_port = nullptr;
    Switch *m_useTls = nullptr;
    TextField *m_token = nullptr;
    QAction *m_tokenVisibility = nullptr;
    TextField *m_managerPath = nullptr;
    TextField *m_dataDir = nullptr;
    Switch *m_autoStart = nullptr;
    QLabel *m_backendState = nullptr;
    QLabel *m_collectorsLine = nullptr;
    QLabel *m_agentsLine = nullptr;
    std::array<TextField *, kToolCount> m_patterns{};
    std::array<TextField *, kToolCount> m_paths{};
    std::array<QComboBox *, kToolCount> m_formatChoosers{};
    ProgressButton *m_reset = nullptr;
};

} // namespace velmora::ui
