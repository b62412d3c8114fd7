#include "screens/task_change_popup.h"

#include "theme/app_theme.h"
#include "theme/fonts.h"
#include "theme/material_icon.h"
#include "theme/theme.h"
#include "widgets/formatters.h"
#include "widgets/payload_text.h"
#include "widgets/basic_widgets.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace velmora::ui {

namespace {

constexpr int kWindowMargin = 40;

QLabel *selectable(QLabel *label)
{
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setCursor(Qt::IBeamCursor);
    return label;
}

// A rounded box on the surface colour with a hairline edge.
class MonoBox : public QFrame {
public:
    using QFrame::QFrame;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(AppTheme::borderDark);
        p.setBrush(AppTheme::surfaceDark);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    }
};

// Rich text only for the line height; the value itself is escaped, so a
// payload can never inject markup.
QString roomyText(const QString &text)
{
    return QStringLiteral("<div style=\"line-height:140%; white-space:pre-wrap;\">") + text.toHtmlEscaped()
        + QStringLiteral("</div>");
}

QLabel *capsLabel(const QString &text)
{
    return plainLabel(text.toUpper(), Fonts::sans(9.5, 700, 0.6), AppTheme::textMuted);
}

} // namespace

QWidget *payloadValueWidget(const QString &text, int maxHeight)
{
    if (text.size() <= kPayloadInlineMaxChars) {
        auto *value = selectable(plainLabel(text, Fonts::mono(12), AppTheme::textPrimary));
        value->setObjectName(QStringLiteral("payloadValue"));
        return value;
    }
    auto *box = new MonoBox;
    box->setObjectName(QStringLiteral("payloadBox"));
    auto *value = selectable(plainLabel({}, Fonts::mono(11), AppTheme::textPrimary));
    value->setTextFormat(Qt::RichText);
    value->setText(roomyText(text));
    value->setObjectName(QStringLiteral("payloadBoxText"));
    value->setContentsMargins(10, 8, 10, 8);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(1, 1, 1, 1);
    if (maxHeight <= 0) {
        column->addWidget(value);
        return box;
    }
    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setWidget(value);
    value->setAutoFillBackground(false);
    column->addWidget(scroll);
    box->setMaximumHeight(maxHeight);
    // As tall as the text up to the limit; taller text scrolls inside.
    box->setMinimumHeight(std::min(maxHeight, value->heightForWidth(TaskChangePopup::kMaxWidth - 60) + 2));
    return box;
}

PayloadField::PayloadField(const QString &label, const QString &value, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("payloadField_") + label);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(capsLabel(label));
    column->addWidget(payloadValueWidget(value, 200));
}

TaskChangePopup *TaskChangePopup::open(QWidget *window, const TaskTimelineEvent &event)
{
    auto *popup = new TaskChangePopup(window->window(), event);
    popup->show();
    popup->raise();
    popup->setFocus();
    return popup;
}

TaskChangePopup::TaskChangePopup(QWidget *window, const TaskTimelineEvent &event) : QWidget(window)
{
    setObjectName(QStringLiteral("changePopup"));
    Theme::useStyleSheet(this);
    setFocusPolicy(Qt::StrongFocus);
    m_dialog = new QFrame(this);
    m_dialog->setObjectName(QStringLiteral("changeDialog"));
    m_dialog->setAutoFillBackground(true);
    QPalette p = m_dialog->palette();
    p.setColor(QPalette::Window, AppTheme::bgDark);
    m_dialog->setPalette(p);
    auto *column = new QVBoxLayout(m_dialog);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_header = buildHeader(event);
    column->addWidget(m_header);
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("changeBody"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    m_bodyContent = buildBody(event);
    scroll->setWidget(m_bodyContent);
    column->addWidget(scroll, 1);
    Theme::markDarkSurface(m_dialog);
    window->installEventFilter(this);
    place();
}

QWidget *TaskChangePopup::buildHeader(const TaskTimelineEvent &event)
{
    const bool retry = event.isRetrySignal();
    const QColor tone = retry ? AppTheme::danger : AppTheme::accent;
    auto *band = new QWidget;
    band->setObjectName(QStringLiteral("changeHeader"));
    band->setAutoFillBackground(true);
    QPalette p = band->palette();
    p.setColor(QPalette::Window, retry ? withAlpha(AppTheme::danger, 0.10) : AppTheme::surfaceDark);
    band->setPalette(p);
    auto *row = new QHBoxLayout(band);
    row->setContentsMargins(16, 12, 10, 12);
    row->setSpacing(10);
    auto *icon = new IconLabel(retry ? QStringLiteral("warning") : QStringLiteral("info"), 20, tone);
    icon->setObjectName(QStringLiteral("changeIcon"));
    row->addWidget(icon, 0, Qt::AlignTop);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto *type = plainLabel(event.eventType(), Fonts::mono(13, 700), tone);
    type->setObjectName(QStringLiteral("changeType"));
    titles->addWidget(type);
    titles->addWidget(plainLabel(fmtTs(event.occurredAt()), Fonts::mono(10), AppTheme::textMuted));
    row->addLayout(titles, 1);
    auto *close = new QToolButton;
    close->setObjectName(QStringLiteral("closeButton"));
    close->setAutoRaise(true);
    close->setCursor(Qt::PointingHandCursor);
    close->setIcon(MaterialIcon::icon(QStringLiteral("close"), 18, AppTheme::textMuted));
    close->setIconSize(QSize(18, 18));
    close->setToolTip(QStringLiteral("Close"));
    connect(close, &QToolButton::clicked, this, &QObject::deleteLater);
    row->addWidget(close, 0, Qt::AlignTop);
    return band;
}

QWidget *TaskChangePopup::buildBody(const TaskTimelineEvent &event)
{
    auto *body = new QWidget;
    body->setObjectName(QStringLiteral("changeBodyContent"));
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(16, 14, 16, 16);
    column->setSpacing(12);
    if (!event.summary().isEmpty()) column->addWidget(new PayloadField(QStringLiteral("Summary"), event.summary()));
    const json::Json &payload = event.payload();
    if (payload.empty()) {
        auto *none = plainLabel(QStringLiteral("No additional details available for this event."), Fonts::sans(12),
                               AppTheme::textMuted);
        none->setObjectName(QStringLiteral("noPayload"));
        column->addWidget(none);
    }
    for (auto it = payload.begin(); it != payload.end(); ++it) {
        auto *block = new QWidget;
        block->setObjectName(QStringLiteral("payloadEntry"));
        auto *entry = new QVBoxLayout(block);
        entry->setContentsMargins(0, 0, 0, 0);
        entry->setSpacing(4);
        auto *key = plainLabel(QString::fromStdString(it.key()), Fonts::sans(10, 700), AppTheme::textMuted);
        key->setObjectName(QStringLiteral("payloadKey"));
        entry->addWidget(key);
        entry->addWidget(payloadValueWidget(payloadTextForm(it.value()), 0));
        column->addWidget(block);
    }
    column->addStretch(1);
    return body;
}

void TaskChangePopup::place()
{
    QWidget *window = parentWidget();
    setGeometry(window->rect());
    const int width = std::min(kMaxWidth, std::max(200, window->width() - 2 * kWindowMargin));
    const int chrome = m_header->heightForWidth(width) > 0 ? m_header->heightForWidth(width) : m_header->sizeHint().height();
    const int content = m_bodyContent->layout()->hasHeightForWidth()
        ? m_bodyContent->layout()->totalHeightForWidth(width)
        : m_bodyContent->sizeHint().height();
    const int limit = std::min(kMaxHeight, std::max(120, window->height() - 2 * kWindowMargin));
    const int height = std::min(limit, chrome + content + 2);
    m_dialog->setGeometry((window->width() - width) / 2, (window->height() - height) / 2, width, height);
}

void TaskChangePopup::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), withAlpha(Qt::black, 0.54));
}

void TaskChangePopup::mousePressEvent(QMouseEvent *event)
{
    if (!m_dialog->geometry().contains(event->position().toPoint())) deleteLater();
}

void TaskChangePopup::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        deleteLater();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool TaskChangePopup::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) place();
    return QWidget::eventFilter(watched, event);
}

} // namespace velmora::ui
