#pragma once
// One clock for every looping decoration (pulsing dots, spinners). It ticks
// only while at least one subscriber is shown in a window that is visible and
// not minimised, so an idle or minimised window costs nothing.

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <optional>
#include <vector>

class QWidget;

namespace velmora::ui {

class AnimationClock : public QObject {
    Q_OBJECT
public:
    static AnimationClock &instance();

    // Milliseconds on the shared clock.
    qint64 now() const;
    // Tests pin the clock to a time; nullopt lets it run again.
    void freezeAt(std::optional<qint64> ms);

    // `tick` runs on every frame while `widget` is visible in a shown,
    // non-minimised window. Subscribing again replaces the callback.
    void subscribe(QWidget *widget, std::function<void()> tick);
    void unsubscribe(QWidget *widget);
    // Re-evaluates whether anything needs frames (after show/hide).
    void reconsider();

    bool isTicking() const { return m_timer.isActive(); }
    static constexpr int kFrameIntervalMs = 16;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    AnimationClock();
    void tick();
    bool wantsFrames(const QWidget *widget) const;

    struct Entry {
        QPointer<QWidget> widget;
        std::function<void()> tick;
    };
    std::vector<Entry> m_entries;
    std::vector<QPointer<QWidget>> m_windows;
    QElapsedTimer m_epoch;
    std::optional<qint64> m_frozen;
    QTimer m_timer;
};

} // namespace velmora::ui
