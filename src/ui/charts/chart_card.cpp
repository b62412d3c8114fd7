#include "charts/chart_card.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <cmath>

namespace velmora::ui {

ChartCard::ChartCard(const QString &title, QWidget *chart, qreal height, const QList<QWidget *> &legend,
                     QWidget *parent)
    : CursorPanel(title, {}, parent)
    , m_chart(chart)
{
    setObjectName(QStringLiteral("chartCard"));
    // One header item holding the entries, so that a new legend replaces the old.
    m_legendBox = new QWidget(this);
    m_legendBox->setObjectName(QStringLiteral("chartCardLegend"));
    m_legendLayout = new QHBoxLayout(m_legendBox);
    m_legendLayout->setContentsMargins(0, 0, 0, 0);
    m_legendLayout->setSpacing(14);
    addHeaderItem(m_legendBox);

    m_body = new QWidget;
    m_body->setObjectName(QStringLiteral("chartCardBody"));
    auto *bodyLayout = new QVBoxLayout(m_body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(0);
    if (m_chart)
        bodyLayout->addWidget(m_chart);
    setChild(m_body); // gives the body the panel's content margins

    setChartHeight(height);
    setLegend(legend);
}

void ChartCard::setLegend(const QList<QWidget *> &entries)
{
    for (QWidget *old : std::as_const(m_legend)) {
        if (!entries.contains(old))
            old->deleteLater();
    }
    m_legend = entries;
    for (QWidget *w : entries)
        m_legendLayout->addWidget(w, 0, Qt::AlignVCenter);
    m_legendBox->setVisible(!entries.isEmpty());
}

void ChartCard::setChartHeight(qreal height)
{
    m_height = height;
    const QMargins m = m_body->contentsMargins();
    m_body->setFixedHeight(int(std::lround(height)) + m.top() + m.bottom());
}

} // namespace velmora::ui
