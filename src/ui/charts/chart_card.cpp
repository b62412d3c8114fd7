#include "charts/chart_card.h"

#include "widgets/flow_layout.h"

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
    // The entries wrap under each other when the card is too narrow for
    // them beside the title, so that two cards side by side stay equal.
    m_legendLayout = new FlowLayout(m_legendBox, 14, 4);
    m_legendLayout->setContentsMargins(0, 0, 0, 0);
    m_legendLayout->setPrefersOneLine(true);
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
        m_legendLayout->addWidget(w);
    m_legendBox->setVisible(!entries.isEmpty());
}

void ChartCard::setChartHeight(qreal height)
{
    m_height = height;
    const QMargins m = m_body->contentsMargins();
    m_body->setFixedHeight(int(std::lround(height)) + m.top() + m.bottom());
}

} // namespace velmora::ui
