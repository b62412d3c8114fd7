#pragma once
// The titled frame every dashboard chart stands in: the shell's panel with the
// chart's title, the legend the caller builds in its header, and the chart in a
// box of a fixed height.

#include "widgets/cursor_shell.h"

#include <QList>
#include <QString>

namespace velmora::ui {

class FlowLayout;

class ChartCard : public CursorPanel {
    Q_OBJECT
public:
    // `chart` is reparented into the card and fills a box exactly `height` high.
    ChartCard(const QString &title, QWidget *chart, qreal height, const QList<QWidget *> &legend = {},
              QWidget *parent = nullptr);

    // The legend entries, in order, in the header's group; the card takes them
    // over and deletes the ones it held before.
    void setLegend(const QList<QWidget *> &entries);
    QList<QWidget *> legend() const { return m_legend; }

    QWidget *chart() const { return m_chart; }
    qreal chartHeight() const { return m_height; }
    void setChartHeight(qreal height);

private:
    QWidget *m_legendBox = nullptr;
    FlowLayout *m_legendLayout = nullptr;
    QWidget *m_body = nullptr;
    QWidget *m_chart = nullptr;
    QList<QWidget *> m_legend;
    qreal m_height = 0;
};

} // namespace velmora::ui
