#include "charts/chart_card.h"

#include "theme/app_theme.h"
#include "theme/fonts.h"
#include "theme/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <cmath>

namespace velmora::ui {

ChartCard::ChartCard(const QString &title, QWidget *chart, qreal height, const QList<QWidget *> &legend,
                     QWidget *parent)
    : GlassPanel(parent)
    , m_chart(chart)
{
    setObjectName(QStringLiteral("chartCard"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(16, 14, 16, 12);
    header->setSpacing(14);
    m_title = new QLabel(title, this);
    m_title->setObjectName(QStringLiteral("chartCardTitle"));
    m_title->setFont(Fonts::display(14.5, 700));
    header->addWidget(m_title, 1, Qt::AlignTop | Qt::AlignLeft);
    m_legendBox = new QWidget(this);
    m_legendBox->setObjectName(QStringLiteral("chartCardLegend"));
    m_legendLayout = new QHBoxLayout(m_legendBox);
    m_legendLayout->setContentsMargins(0, 0, 0, 0);
    m_legendLayout->setSpacing(14);
    header->addWidget(m_legendBox, 0, Qt::AlignTop | Qt::AlignRight);
    column->addLayout(header);

    m_body = new QWidget(this);
    m_body->setObjectName(QStringLiteral("chartCardBody"));
    auto *bodyLayout = new QVBoxLayout(m_body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    if (m_chart)
        bodyLayout->addWidget(m_chart);
    auto *bodyMargins = new QVBoxLayout;
    bodyMargins->setContentsMargins(16, 0, 16, 16);
    bodyMargins->addWidget(m_body);
    column->addLayout(bodyMargins);

    setChartHeight(height);
    setLegend(legend);
    applyTheme(Theme::isDark());
    connect(Theme::notifier(), &ThemeNotifier::themeChanged, this, &ChartCard::applyTheme);
}

QString ChartCard::title() const
{
    return m_title->text();
}

void ChartCard::setTitle(const QString &title)
{
    m_title->setText(title);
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
    m_body->setFixedHeight(int(std::lround(height)));
}

void ChartCard::applyTheme(bool dark)
{
    QPalette p = m_title->palette();
    p.setColor(QPalette::WindowText, dark ? AppTheme::textBright : AppTheme::inkLight);
    m_title->setPalette(p);
}

} // namespace velmora::ui
