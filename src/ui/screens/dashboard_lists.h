#pragma once
// The rows and small lists inside the dashboard's panels: tasks that need
// attention, fixed period comparisons, tasks per tool, the model table, the
// local models, agent health, and legend dots. They are built from payload
// records only; the page replaces them whenever a new payload arrives.

#include "models/dashboard.h"
#include "widgets/cursor_shell.h"

#include <QAbstractButton>
#include <QColor>
#include <QLabel>
#include <QList>
#include <QScrollArea>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QVBoxLayout;

namespace velmora::ui {

// Body text: the light text of the dark theme, ink in the light one.
QColor primaryTextColor();
// The quiet fill behind bars and chips.
QColor trackColor();
// A label that cuts its text with an ellipsis instead of growing.
QLabel *makeElidedLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent = nullptr);

// A coloured dot and its caption, for chart legends.
class LegendDot : public QWidget {
    Q_OBJECT
public:
    LegendDot(const QColor &color, const QString &label, QWidget *parent = nullptr);
    const QColor &color() const { return m_color; }
    QString label() const;

private:
    QColor m_color;
    QLabel *m_label;
};

// A text in a fully rounded pill of its colour at 16 % opacity.
class Pill : public QLabel {
    Q_OBJECT
public:
    Pill(const QString &text, const QColor &color, QWidget *parent = nullptr);
    const QColor &color() const { return m_color; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_color;
};

// One task of the "Needs attention" panel; clicking it opens the task.
class TopRetryTaskRow : public QAbstractButton {
    Q_OBJECT
public:
    TopRetryTaskRow(const TopRetryTask &task, std::function<void()> onTap, QWidget *parent = nullptr);

    // Orange below 8 retries, red from 8.
    static QColor severityColor(std::int64_t retryCount);
    // "1 retry", "0 retries", "7 retries".
    static QString retryCountText(std::int64_t retryCount);
    // The trimmed title, or the task id in its short form.
    static QString titleOf(const TopRetryTask &task);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    bool m_hovered = false;
};

// One measure in two periods: "previous → current" and the change, where a
// rise shows red (more retries or spend is worse).
class PeriodMetric : public QWidget {
    Q_OBJECT
public:
    PeriodMetric(const QString &label, double current, double previous, const std::function<QString(double)> &format,
                 QWidget *parent = nullptr);
    // The change label; hidden when there is no earlier amount to compare with.
    QLabel *deltaLabel() const { return m_delta; }
    static QColor deltaColor(const QString &delta);

private:
    QLabel *m_delta;
};

// One fixed comparison ("This week vs last week"): its retries and spend.
class PeriodComparisonRow : public QWidget {
    Q_OBJECT
public:
    explicit PeriodComparisonRow(const PeriodComparison &comparison, QWidget *parent = nullptr);
};

// A panel whose content is a column of rows, replaced as a whole.
class ListPanel : public CursorPanel {
    Q_OBJECT
public:
    explicit ListPanel(const QString &title, const QString &subtitle = {}, QWidget *parent = nullptr);
    void setRows(const QList<QWidget *> &rows);
    // Builds the rows anew only when `key` (what they show) differs from the
    // last; a refresh that changes nothing keeps the widgets.
    void setRowsFor(const QString &key, const std::function<QList<QWidget *>()> &build);
    const QList<QWidget *> &rows() const { return m_rows; }

private:
    QVBoxLayout *m_column;
    QList<QWidget *> m_rows;
    std::optional<QString> m_key;
};

// A bar 8 high filled to `fraction` of its width.
class ShareBar : public QWidget {
    Q_OBJECT
public:
    explicit ShareBar(double fraction, QWidget *parent = nullptr);
    double fraction() const { return m_fraction; }
    QSize sizeHint() const override { return {60, 8}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_fraction;
};

// The "By source tool" lines: the first six tools, each bar measured against
// `maxToolCount` (the greatest count of all tools, shown or not).
QList<QWidget *> toolLines(const std::vector<ToolStat> &byTool, std::int64_t maxToolCount);

// The "LLM models" table of the first eight models, in a frame that scrolls
// sideways when the panel is narrower than the table.
class ModelTable : public QScrollArea {
    Q_OBJECT
public:
    explicit ModelTable(const std::vector<ModelStat> &byModel, QWidget *parent = nullptr);
    // "~$0.123"
    static QString costText(double usd);
    // The cell text at a row (0 is the heading row) and column.
    QString cellText(int row, int column) const;
    int rowCount() const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // Sized once it sits in a panel: a fixed size on a window of its own
    // would be handed to the window system.
    void fitHeight();
};

// The models served locally, in list order.
std::vector<ModelStat> localModels(const std::vector<ModelStat> &byModel);
// "2 models detected", "1 model detected".
QString localModelsHeadline(std::size_t count);
// The "Local LLMs" content: the headline with the token total, one line per model.
QList<QWidget *> localModelLines(const std::vector<ModelStat> &local);

// One agent of the "Agent health" panel with its Active or Stale chip.
QWidget *agentHealthLine(const AgentHealth &agent);

} // namespace velmora::ui
