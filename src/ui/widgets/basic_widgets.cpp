#include "widgets/basic_widgets.h"

#include <QLabel>
#include <QVBoxLayout>

namespace velmora::ui {

QLabel *styledLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

QLabel *plainLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent)
{
    QLabel *label = styledLabel(text, font, color, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QWidget *centred(QWidget *content)
{
    auto *holder = new QWidget;
    auto *layout = new QVBoxLayout(holder);
    layout->addStretch(1);
    layout->addWidget(content, 0, Qt::AlignCenter);
    layout->addStretch(1);
    return holder;
}

} // namespace velmora::ui
