#include "theme/animation_clock.h"

#include <QEvent>
#include <QWidget>

#include <algorithm>

namespace velmora::ui {

AnimationClock &AnimationClock::instance()
{
    static AnimationClock clock;
    return clock;
}

AnimationClock::AnimationClock()
{
    m_epoch.start();
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(kFrameIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &AnimationClock::tick);
}

qint64 AnimationClock::now() const
{
    return m_frozen ? *m_frozen : m_epoch.elapsed();
}

void AnimationClock::freezeAt(std::optional<qint64> ms)
{
    m_frozen = ms;
    for (const Entry &e : m_entries)
        if (e.widget && e.tick) e.tick();
}

void AnimationClock::subscribe(QWidget *widget, std::function<void()> tick)
{
    auto it = std::find_if(m_entries.begin(), m_entries.end(), [widget](const Entry &e) { return e.widget == widget; });
    if (it != m_entries.end())
        it->tick = std::move(tick);
    else
        m_entries.push_back({widget, std::move(tick)});

    QWidget *window = widget->window();
    const bool known = std::any_of(m_windows.begin(), m_windows.end(),
                                   [window](const QPointer<QWidget> &w) { return w == window; });
    if (!known && window != widget) {
        m_windows.emplace_back(window);
        window->installEventFilter(this);
    }
    reconsider();
}

void AnimationClock::unsubscribe(QWidget *widget)
{
    std::erase_if(m_entries, [widget](const Entry &e) { return !e.widget || e.widget == widget; });
    reconsider();
}

bool AnimationClock::wantsFrames(const QWidget *widget) const
{
    if (!widget || !widget->isVisible()) return false;
    const QWidget *window = widget->window();
    return window->isVisible() && !window->isMinimized();
}

void AnimationClock::reconsider()
{
    std::erase_if(m_windows, [](const QPointer<QWidget> &w) { return w.isNull(); });
    const bool any = std::any_of(m_entries.begin(), m_entries.end(),
                                 [this](const Entry &e) { return wantsFrames(e.widget); });
    if (any && !m_timer.isActive())
        m_timer.start();
    else if (!any && m_timer.isActive())
        m_timer.stop();
}

bool AnimationClock::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::WindowStateChange:
    case QEvent::Show:
    case QEvent::Hide:
        // decide after the state has settled
        QTimer::singleShot(0, this, &AnimationClock::reconsider);
        break;
    default: break;
    }
    return QObject::eventFilter(watched, event);
}

void AnimationClock::tick()
{
    bool any = false;
    // a callback may subscribe or unsubscribe; walk a copy
    const std::vector<Entry> entries = m_entries;
    for (const Entry &e : entries) {
        if (!wantsFrames(e.widget)) continue;
        any = true;
        if (e.tick) e.tick();
    }
    if (!any) m_timer.stop();
}

} // namespace velmora::ui
