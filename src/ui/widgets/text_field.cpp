#include "widgets/text_field.h"

#include "theme/app_theme.h"
#include "theme/fonts.h"
#include "widgets/page_column.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace velmora::ui {

TextField::TextField(const QString &label, const QString &help, QWidget *parent) : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto *title = styledLabel(label, Fonts::sans(12), AppTheme::textMuted, this);
    title->setObjectName(QStringLiteral("fieldLabel"));
    column->addWidget(title);
    m_edit = new QLineEdit(this);
    title->setBuddy(m_edit);
    column->addWidget(m_edit);
    if (!help.isEmpty()) {
        auto *helpText = styledLabel(help, Fonts::sans(11), AppTheme::textMuted, this);
        helpText->setObjectName(QStringLiteral("fieldHelp"));
        helpText->setWordWrap(true);
        helpText->setContentsMargins(12, 0, 0, 0);
        column->addWidget(helpText);
    }
}

QString TextField::text() const { return m_edit->text(); }

void TextField::setText(const QString &text) { m_edit->setText(text); }

void TextField::setPrefix(const QString &prefix)
{
    if (!m_prefix) {
        m_prefix = styledLabel({}, m_edit->font(), AppTheme::textMuted, m_edit);
        m_prefix->setObjectName(QStringLiteral("fieldPrefix"));
        m_prefix->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_edit->installEventFilter(this);
    }
    m_prefix->setText(prefix);
    m_prefix->adjustSize();
    m_edit->setTextMargins(m_prefix->width(), 0, 0, 0);
    placePrefix();
}

void TextField::placePrefix()
{
    // After the field's own left padding (12) and border (1).
    m_prefix->move(13, (m_edit->height() - m_prefix->height()) / 2);
}

bool TextField::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_edit && m_prefix && event->type() == QEvent::Resize) placePrefix();
    return QWidget::eventFilter(watched, event);
}

} // namespace velmora::ui
