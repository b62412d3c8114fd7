#include "widgets/toast.h"

#include "theme/theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QTimer>

namespace velmora::ui {

namespace {

class ToastWidget : public QWidget {
public:
    ToastWidget(QWidget *window, const QString &text, bool failure) : QWidget(window), m_failure(failure)
    {
        setObjectName(QStringLiteral("toast"));
        setProperty("failure", failure);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(16, 12, 16, 12);
        m_text = new QLabel(text, this);
        m_text->setObjectName(QStringLiteral("toastText"));
        m_text->setFont(Fonts::sans(13));
        m_text->setWordWrap(true);
        QPalette pal = m_text->palette();
        pal.setColor(QPalette::WindowText, failure ? QColor(Qt::white) : AppTheme::textPrimary);
        m_text->setPalette(pal);
        row->addWidget(m_text);
        window->installEventFilter(this);
        QTimer::singleShot(Toast::kDurationMs, this, [this] { deleteLater(); });
        place();
    }

    void place()
    {
        const QWidget *w = parentWidget();
        const int maxWidth = qMax(120, qMin(640, w->width() - 48));
        const QSize hint = sizeHint();
        const int width = qMin(maxWidth, qMax(hint.width(), 280));
        const int height = heightForWidth(width) > 0 ? heightForWidth(width) : hint.height();
        setGeometry((w->width() - width) / 2, w->height() - height - 24, width, height);
        raise();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == parentWidget() && event->type() == QEvent::Resize) place();
        return QWidget::eventFilter(watched, event);
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(m_failure ? Qt::NoPen : QPen(AppTheme::borderDark, 1));
        p.setBrush(m_failure ? AppTheme::danger : AppTheme::surfaceDark);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }

private:
    QLabel *m_text;
    bool m_failure;
};

} // namespace

QWidget *Toast::show(QWidget *window, const QString &text, bool failure)
{
    if (!window) return nullptr;
    QWidget *top = window->window();
    for (QObject *child : top->children())
        if (child->objectName() == QLatin1String("toast")) delete child;
    auto *toast = new ToastWidget(top, text, failure);
    toast->QWidget::show();
    return toast;
}

} // namespace velmora::ui
