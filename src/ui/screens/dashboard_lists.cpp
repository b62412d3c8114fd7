#include "screens/dashboard_lists.h"

#include "charts/chart_utils.h"
#include "models/task.h"
#include "theme/app_theme.h"
#include "theme/fonts.h"
#include "theme/pulsing_dot.h"
#include "theme/theme.h"
#include "widgets/flow_layout.h"
#include "widgets/formatters.h"
#include "widgets/status_chip.h"
#include "widgets/tool_brand.h"
#include "widgets/tool_icon.h"
#include "widgets/basic_widgets.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace velmora::ui {

namespace {

constexpr double kTintOpacity = 0.16;

// The tool's picture on a rounded square of its brand colour.
class ToolBadge : public QWidget {
public:
    explicit ToolBadge(const QString &tool, QWidget *parent = nullptr) : QWidget(parent), m_tool(tool)
    {
        setFixedSize(30, 30);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(ToolBrand::colorFor(m_tool), kTintOpacity));
        p.drawRoundedRect(QRectF(rect()), 8, 8);
        const qreal icon = 15;
        ToolIcon::paint(p, QRectF((width() - icon) / 2, (height() - icon) / 2, icon, icon), m_tool);
    }

private:
    QString m_tool;
};

// A label whose text is cut with an ellipsis to the width it is given.
class ElidedLabel : public QLabel {
public:
    using QLabel::QLabel;
    void setFullText(const QString &text)
    {
        m_full = text;
        setToolTip(text);
        updateGeometry();
        update();
    }
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }
    QSize sizeHint() const override
    {
        return {fontMetrics().horizontalAdvance(m_full) + 1, QLabel::sizeHint().height()};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setFont(font());
        p.setPen(palette().color(QPalette::WindowText));
        const QRect r = contentsRect();
        p.drawText(r, int(alignment()) | Qt::TextSingleLine, fontMetrics().elidedText(m_full, Qt::ElideRight, r.width()));
    }

private:
    QString m_full;
};

QHBoxLayout *rowLayout(QWidget *owner, int spacing)
{
    auto *row = new QHBoxLayout(owner);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    return row;
}

} // namespace

QColor primaryTextColor() { return Theme::isDark() ? AppTheme::textPrimary : AppTheme::inkLight; }

QColor trackColor() { return Theme::isDark() ? AppTheme::surfaceDark : withAlpha(AppTheme::inkLight, 0.07); }

QLabel *makeElidedLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent)
{
    auto *l = new ElidedLabel(parent);
    l->setFont(font);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, color);
    l->setPalette(p);
    l->setText(text); // text() answers with the whole text
    l->setFullText(text);
    l->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred); // may shrink: its minimum width is 0
    return l;
}

// ---- LegendDot -------------------------------------------------------------------

LegendDot::LegendDot(const QColor &color, const QString &label, QWidget *parent) : QWidget(parent), m_color(color)
{
    setObjectName(QStringLiteral("legendDot"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto *row = rowLayout(this, 6);
    row->addWidget(new StillDot(color, 10, this), 0, Qt::AlignVCenter);
    m_label = styledLabel(label, Fonts::sans(11), AppTheme::textMuted, this);
    row->addWidget(m_label, 0, Qt::AlignVCenter);
}

QString LegendDot::label() const { return m_label->text(); }

// ---- Pill ------------------------------------------------------------------------

Pill::Pill(const QString &text, const QColor &color, QWidget *parent) : QLabel(text, parent), m_color(color)
{
    setObjectName(QStringLiteral("pill"));
    setFont(Fonts::mono(10.5, 700));
    QPalette p = palette();
    p.setColor(QPalette::WindowText, color);
    setPalette(p);
    setContentsMargins(9, 3, 9, 3);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void Pill::paintEvent(QPaintEvent *event)
{
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(m_color, kTintOpacity));
        const qreal r = height() / 2.0;
        p.drawRoundedRect(QRectF(rect()), r, r);
    }
    QLabel::paintEvent(event);
}

// ---- TopRetryTaskRow ---------------------------------------------------------------

TopRetryTaskRow::TopRetryTaskRow(const TopRetryTask &task, std::function<void()> onTap, QWidget *parent)
    : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("topRetryTaskRow"));
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] {
        if (onTap) onTap();
    });
    auto *row = rowLayout(this, 10);
    row->setContentsMargins(6, 6, 6, 6);
    row->addWidget(new ToolBadge(task.sourceTool(), this), 0, Qt::AlignVCenter);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(1);
    auto *title = makeElidedLabel(titleOf(task), Fonts::sans(12.5, 600), primaryTextColor(), this);
    title->setObjectName(QStringLiteral("taskTitle"));
    texts->addWidget(title);
    auto *tool = makeElidedLabel(ToolBrand::forTool(task.sourceTool()).displayName, Fonts::mono(11),
                                 AppTheme::textMuted, this);
    tool->setObjectName(QStringLiteral("toolName"));
    texts->addWidget(tool);
    row->addLayout(texts, 1);

    auto *pill = new Pill(retryCountText(task.retryCount()), severityColor(task.retryCount()), this);
    pill->setObjectName(QStringLiteral("retryPill"));
    row->addWidget(pill, 0, Qt::AlignVCenter);
    for (auto *child : findChildren<QWidget *>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
}

QColor TopRetryTaskRow::severityColor(std::int64_t retryCount)
{
    return retryCount >= 8 ? AppTheme::danger : AppTheme::warning;
}

QString TopRetryTaskRow::retryCountText(std::int64_t retryCount)
{
    return QString::number(retryCount) + (retryCount == 1 ? QStringLiteral(" retry") : QStringLiteral(" retries"));
}

QString TopRetryTaskRow::titleOf(const TopRetryTask &task)
{
    const QString title = task.title().value_or(QString()).trimmed();
    return title.isEmpty() ? TaskSummary::formatTaskId(task.id()) : title;
}

QSize TopRetryTaskRow::sizeHint() const { return layout()->sizeHint(); }
QSize TopRetryTaskRow::minimumSizeHint() const { return layout()->minimumSize(); }

void TopRetryTaskRow::paintEvent(QPaintEvent *)
{
    if (!isDown() && !m_hovered) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(AppTheme::pink, isDown() ? 0.14 : 0.07));
    p.drawRoundedRect(QRectF(rect()), 6, 6);
}

void TopRetryTaskRow::enterEvent(QEnterEvent *)
{
    m_hovered = true;
    update();
}

void TopRetryTaskRow::leaveEvent(QEvent *)
{
    m_hovered = false;
    update();
}

// ---- PeriodMetric / PeriodComparisonRow -------------------------------------------

PeriodMetric::PeriodMetric(const QString &label, double current, double previous,
                           const std::function<QString(double)> &format, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("periodMetric_") + label);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(styledLabel(label, Fonts::sans(10.5), AppTheme::textMuted, this));
    auto *line = new QHBoxLayout;
    line->setSpacing(8);
    auto *values = styledLabel(format(previous) + QStringLiteral(" → ") + format(current), Fonts::mono(12),
                             primaryTextColor(), this);
    values->setObjectName(QStringLiteral("periodValues"));
    line->addWidget(values, 0, Qt::AlignBaseline);
    const auto delta = fmtDelta(current, previous);
    m_delta = styledLabel(delta.value_or(QString()), Fonts::sans(10.5, 600), deltaColor(delta.value_or(QString())), this);
    m_delta->setObjectName(QStringLiteral("periodDelta"));
    m_delta->setVisible(delta.has_value());
    line->addWidget(m_delta, 0, Qt::AlignBaseline);
    line->addStretch(1);
    column->addLayout(line);
}

QColor PeriodMetric::deltaColor(const QString &delta)
{
    return delta.startsWith(u'-') ? AppTheme::success : AppTheme::danger;
}

PeriodComparisonRow::PeriodComparisonRow(const PeriodComparison &comparison, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("periodComparisonRow"));
    auto *row = rowLayout(this, 12);
    row->setContentsMargins(0, 4, 0, 4);
    auto *label = makeElidedLabel(comparison.label(), Fonts::sans(12.5, 600), primaryTextColor(), this);
    label->setFixedWidth(140);
    row->addWidget(label, 0, Qt::AlignVCenter);
    const auto whole = [](double v) { return fixedDecimals(v, 0); };
    row->addWidget(new PeriodMetric(QStringLiteral("Retries"), double(comparison.current().totalRetries()),
                                    double(comparison.previous().totalRetries()), whole, this),
                   1);
    row->addWidget(new PeriodMetric(QStringLiteral("Spend"), comparison.current().estimatedCostUsd(),
                                    comparison.previous().estimatedCostUsd(), fmtUsd, this),
                   1);
}

// ---- ListPanel ----------------------------------------------------------------------

ListPanel::ListPanel(const QString &title, const QString &subtitle, QWidget *parent) : CursorPanel(title, subtitle, parent)
{
    auto *body = new QWidget;
    m_column = new QVBoxLayout(body);
    m_column->setSpacing(6);
    setChild(body);
}

void ListPanel::setRowsFor(const QString &key, const std::function<QList<QWidget *>()> &build)
{
    if (m_key == key) return;
    setRows(build());
    m_key = key;
}

void ListPanel::setRows(const QList<QWidget *> &rows)
{
    m_key.reset();
    for (QWidget *old : std::as_const(m_rows)) delete old;
    m_rows = rows;
    for (QWidget *row : rows) {
        m_column->addWidget(row);
        row->show(); // now, not at the layout's next turn, so the panel is measured with it
    }
}

// ---- ShareBar / tool lines -------------------------------------------------------------

ShareBar::ShareBar(double fraction, QWidget *parent) : QWidget(parent), m_fraction(std::clamp(fraction, 0.0, 1.0))
{
    setObjectName(QStringLiteral("shareBar"));
    setFixedHeight(8);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ShareBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QRectF track(rect());
    p.setBrush(trackColor());
    p.drawRoundedRect(track, 4, 4);
    if (m_fraction <= 0) return;
    // The fill is clipped to the track so a sliver keeps the track's round ends.
    QPainterPath clip;
    clip.addRoundedRect(track, 4, 4);
    p.setClipPath(clip);
    p.setBrush(AppTheme::accent);
    p.drawRoundedRect(QRectF(0, 0, track.width() * m_fraction, track.height()), 4, 4);
}

QList<QWidget *> toolLines(const std::vector<ToolStat> &byTool, std::int64_t maxToolCount)
{
    if (byTool.empty()) return {styledLabel(QStringLiteral("No tasks yet"), Fonts::sans(12), AppTheme::textMuted)};
    QList<QWidget *> lines;
    for (std::size_t i = 0; i < std::min<std::size_t>(byTool.size(), 6); ++i) {
        const ToolStat &tool = byTool[i];
        auto *line = new QWidget;
        line->setObjectName(QStringLiteral("toolLine"));
        auto *row = rowLayout(line, 8);
        row->addWidget(new ToolIcon(tool.sourceTool(), 12, line), 0, Qt::AlignVCenter);
        auto *name = makeElidedLabel(tool.sourceTool(), Fonts::sans(12), primaryTextColor(), line);
        name->setFixedWidth(100);
        row->addWidget(name, 0, Qt::AlignVCenter);
        const double fraction = maxToolCount < 1 ? 0.0 : double(tool.count()) / double(maxToolCount);
        row->addWidget(new ShareBar(fraction, line), 1, Qt::AlignVCenter);
        auto *count = styledLabel(QString::number(tool.count()), Fonts::sans(11), AppTheme::textMuted, line);
        count->setFixedWidth(36);
        count->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row->addWidget(count, 0, Qt::AlignVCenter);
        lines.append(line);
    }
    return lines;
}

// ---- ModelTable ---------------------------------------------------------------------------

namespace {

// The table itself: a grid in a rounded frame with a tinted heading row.
class ModelGrid : public QWidget {
public:
    explicit ModelGrid(const std::vector<ModelStat> &byModel)
    {
        setObjectName(QStringLiteral("modelGrid"));
        m_grid = new QGridLayout(this);
        m_grid->setContentsMargins(10, 0, 10, 4);
        m_grid->setHorizontalSpacing(16);
        m_grid->setVerticalSpacing(0);
        m_grid->setColumnStretch(0, 1);
        const QStringList headings{QStringLiteral("Model"), QStringLiteral("Tokens"), QStringLiteral("Cost"),
                                   QStringLiteral("Events")};
        for (int c = 0; c < headings.size(); ++c) addCell(0, c, headings[c], Fonts::sans(11, 700));
        for (std::size_t i = 0; i < std::min<std::size_t>(byModel.size(), 8); ++i) {
            const ModelStat &m = byModel[i];
            const int r = int(i) + 1;
            addCell(r, 0, m.model(), Fonts::sans(11));
            addCell(r, 1, fmtNum(m.inputTokens() + m.outputTokens()), Fonts::sans(11));
            addCell(r, 2, ModelTable::costText(m.estimatedCostUsd()), Fonts::sans(11));
            addCell(r, 3, QString::number(m.events()), Fonts::sans(11));
        }
        m_grid->setColumnMinimumWidth(0, 140);
    }

    QString cellText(int row, int column) const
    {
        auto *item = m_grid->itemAtPosition(row, column);
        auto *label = item ? qobject_cast<QLabel *>(item->widget()) : nullptr;
        return label ? label->text() : QString();
    }
    int rowCount() const { return m_rows; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const QColor outline = Theme::isDark() ? AppTheme::borderDark : AppTheme::borderLight;
        QPainterPath frame;
        frame.addRoundedRect(box, 6, 6);
        p.setClipPath(frame);
        const int headingBottom = m_grid->cellRect(0, 0).bottom() + 1;
        p.fillRect(QRectF(box.left(), box.top(), box.width(), headingBottom - box.top()), trackColor());
        p.setClipping(false);
        p.setPen(outline);
        p.setBrush(Qt::NoBrush);
        p.drawPath(frame);
    }

private:
    void addCell(int row, int column, const QString &text, const QFont &font)
    {
        QLabel *label = column == 0 && row > 0 ? makeElidedLabel(text, font, primaryTextColor(), this)
                                               : styledLabel(text, font, primaryTextColor(), this);
        label->setContentsMargins(0, 6, 0, 6);
        label->setAlignment((column == 0 ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter);
        m_grid->addWidget(label, row, column);
        m_rows = std::max(m_rows, row + 1);
    }

    QGridLayout *m_grid;
    int m_rows = 0;
};

} // namespace

ModelTable::ModelTable(const std::vector<ModelStat> &byModel, QWidget *parent) : QScrollArea(parent)
{
    setObjectName(QStringLiteral("modelTable"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setWidget(new ModelGrid(byModel));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QString ModelTable::costText(double usd) { return QStringLiteral("~$") + fixedDecimals(usd, 3); }

QString ModelTable::cellText(int row, int column) const
{
    return static_cast<const ModelGrid *>(widget())->cellText(row, column);
}

int ModelTable::rowCount() const { return static_cast<const ModelGrid *>(widget())->rowCount(); }

void ModelTable::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    fitHeight();
}

void ModelTable::showEvent(QShowEvent *event)
{
    QScrollArea::showEvent(event);
    fitHeight();
}

// Tall enough for the whole table, plus the sideways bar while it shows.
void ModelTable::fitHeight()
{
    const bool sideways = viewport()->width() < widget()->minimumSizeHint().width();
    setFixedHeight(widget()->sizeHint().height() + (sideways ? horizontalScrollBar()->sizeHint().height() : 0));
}

// ---- Local models ---------------------------------------------------------------------------

std::vector<ModelStat> localModels(const std::vector<ModelStat> &byModel)
{
    std::vector<ModelStat> local;
    std::copy_if(byModel.begin(), byModel.end(), std::back_inserter(local),
                 [](const ModelStat &m) { return isLocalModel(m.model()); });
    return local;
}

QString localModelsHeadline(std::size_t count)
{
    return QString::number(count) + (count == 1 ? QStringLiteral(" model") : QStringLiteral(" models")) +
           QStringLiteral(" detected");
}

QList<QWidget *> localModelLines(const std::vector<ModelStat> &local)
{
    std::int64_t total = 0;
    for (const ModelStat &m : local) total += m.inputTokens() + m.outputTokens();
    auto *header = new QWidget;
    header->setObjectName(QStringLiteral("localModelsHeader"));
    auto *flow = new FlowLayout(header, 16, 2);
    auto *headline = styledLabel(localModelsHeadline(local.size()), Fonts::sans(11), AppTheme::success, header);
    headline->setObjectName(QStringLiteral("localModelsHeadline"));
    flow->addWidget(headline);
    flow->addWidget(styledLabel(QStringLiteral("total tok: ") + fmtNum(total), Fonts::sans(10), AppTheme::textMuted, header));

    QList<QWidget *> lines{header};
    for (const ModelStat &m : local) {
        auto *line = new QWidget;
        line->setObjectName(QStringLiteral("localModelLine"));
        auto *row = rowLayout(line, 8);
        row->addWidget(new StillDot(AppTheme::success, 8, line), 0, Qt::AlignVCenter);
        row->addWidget(makeElidedLabel(m.model(), Fonts::sans(12), primaryTextColor(), line), 1, Qt::AlignVCenter);
        row->addWidget(styledLabel(QStringLiteral("tok=") + fmtNum(m.inputTokens() + m.outputTokens()), Fonts::sans(10),
                                 AppTheme::success, line),
                       0, Qt::AlignVCenter);
        lines.append(line);
    }
    return lines;
}

// ---- Agent health ------------------------------------------------------------------------------

QWidget *agentHealthLine(const AgentHealth &agent)
{
    auto *line = new QWidget;
    line->setObjectName(QStringLiteral("agentHealthLine"));
    auto *row = rowLayout(line, 12);
    row->addWidget(makeElidedLabel(agent.agentName(), Fonts::sans(12, 600), primaryTextColor(), line), 2,
                   Qt::AlignVCenter);
    row->addWidget(makeElidedLabel(QStringLiteral("Last seen: ") + fmtTs(agent.lastHeartbeatAt()), Fonts::sans(11),
                                   AppTheme::textMuted, line),
                   2, Qt::AlignVCenter);
    row->addWidget(styledLabel(QString::number(agent.activeTasks()) + QStringLiteral(" active"), Fonts::sans(11),
                             AppTheme::textMuted, line),
                   0, Qt::AlignVCenter);
    auto *chip = agent.stale() ? new StatusChip(QStringLiteral("Stale"), AppTheme::danger, false, line)
                               : new StatusChip(QStringLiteral("Active"), AppTheme::success, true, line);
    row->addWidget(chip, 0, Qt::AlignVCenter);
    return line;
}

} // namespace velmora::ui
