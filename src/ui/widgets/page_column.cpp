#include "widgets/page_column.h"

#include "theme/app_theme.h"
#include "theme/fonts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace velmora::ui {

PageColumn makePageColumn(int maxWidth, bool alwaysShowScrollbar)
{
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("pageScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(alwaysShowScrollbar ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded);

    auto *outer = new QWidget;
    outer->setObjectName(QStringLiteral("pageContent"));
    auto *row = new QHBoxLayout(outer);
    row->setContentsMargins(24, 24, 24, 24);
    row->setSpacing(0);
    auto *content = new QWidget(outer);
    if (maxWidth > 0) content->setMaximumWidth(maxWidth);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    row->addWidget(content, 1, Qt::AlignTop);
    if (maxWidth > 0) row->addStretch(0);
    scroll->setWidget(outer);
    return {scroll, content, column};
}

QLabel *mutedLine(const QString &text, QWidget *parent)
{
    auto *label = styledLabel(text, Fonts::sans(12), AppTheme::textMuted, parent);
    label->setWordWrap(true);
    return label;
}

} // namespace velmora::ui
