#pragma once
// The titled frame every dashboard chart stands in: a glass panel with the
// title (and, at the right of the header, the legend the caller builds) over
// the chart in a box of a fixed height. Header and body follow the shell's
// titled panel, so the card can later be built from it without changing its
// callers.

#include "theme/glass.h"

#include <QList>
#include <QString>

class QHBoxLayout;
class QLabel;

namespace velmora::ui {

class ChartCard : public GlassPanel {
    Q_OBJECT
public:
    // `chart` is reparented into the card and fills a box `height` high.
    ChartCard(const QString &title, QWidget *chart, qreal height, const QList<QWidget *> &legend = {},
              QWidget *parent = nullptr);

    QString title() const;
    void setTitle(const QString &title);

    // The legend entries, in order, at the right of the header; the card takes
    // them over and deletes the ones it held before.
    void setLegend(const QList<QWidget *> &entries);
    QList<QWidget *> legend() const { return m_legend; }

    QWidget *chart() const { return m_chart; }
    qreal chartHeight() const { return m_height; }
    void setChartHeight(qreal height);

private:
    void applyTheme(bool dark);

    QLabel *m_title = nullptr;
    QWidget *m_legendBox = nullptr;
    QHBoxLayout *m_legendLayout = nullptr;
    QWidget *m_body = nullptr;
    QWidget *m_chart = nullptr;
    QList<QWidget *> m_legend;
    qreal m_height = 0;
};

} // namespace velmora::ui
