// The session waterfall: segments from raw timelines, the scale's ticks, bar
// and label geometry, what a press hits, the inspect card, and the chart
// widget's empty state, scroll area and redraw rule.

#include "charts/session_waterfall.h"
#include "theme/app_theme.h"
#include "theme/fonts.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimeZone>

using namespace velmora;
using namespace velmora::ui;
using namespace velmora::ui::waterfall;

namespace {

TaskTimelineEvent timelineEvent(const QString &type, const QString &at, bool retry = false, json::Json payload = json::Json::object(),
                        const QString &summary = {})
{
    json::Json o = {{"eventType", type.toStdString()},
                    {"occurredAt", at.toStdString()},
                    {"isRetrySignal", retry},
                    {"summary", summary.toStdString()},
                    {"payload", std::move(payload)}};
    return TaskTimelineEvent::fromJson(o);
}

// Events at the given offsets (ms) from a fixed UTC instant.
std::vector<TaskTimelineEvent> eventsAt(const QList<int> &offsets)
{
    const QDateTime base(QDate(2024, 5, 17), QTime(9, 0), QTimeZone::utc());
    std::vector<TaskTimelineEvent> out;
    for (int i = 0; i < offsets.size(); ++i)
        out.push_back(timelineEvent(QStringLiteral("E%1").arg(i), base.addMSecs(offsets[i]).toString(Qt::ISODateWithMs)));
    return out;
}

SessionSegments segmentsOf(const std::vector<TaskTimelineEvent> &events)
{
    return std::make_shared<const std::vector<SessionSegment>>(buildSessionSegments(events));
}

} // namespace

class TestSessionWaterfall : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { Fonts::ensureLoaded(); }

    // occurredAt texts in, types (in time order), durations and real spans out.
    void buildsSegments_data()
    {
        QTest::addColumn<QStringList>("times");
        QTest::addColumn<QStringList>("types");
        QTest::addColumn<QList<qint64>>("durations");
        QTest::addColumn<QList<qint64>>("spans"); // end - start

        QTest::newRow("one event lasts a second")
            << QStringList{"2024-05-17T09:00:00Z"} << QStringList{"E0"} << QList<qint64>{1000} << QList<qint64>{1000};
        QTest::newRow("100 ms apart: 500 ms shown, end not moved")
            << QStringList{"2024-05-17T09:00:00.000Z", "2024-05-17T09:00:00.100Z"} << QStringList{"E0", "E1"}
            << QList<qint64>{500, 1000} << QList<qint64>{100, 1000};
        QTest::newRow("out of order is sorted")
            << QStringList{"2024-05-17T09:00:05Z", "2024-05-17T09:00:00Z", "2024-05-17T09:00:02Z"}
            << QStringList{"E1", "E2", "E0"} << QList<qint64>{2000, 3000, 1000} << QList<qint64>{2000, 3000, 1000};
        QTest::newRow("empty and unparseable dropped")
            << QStringList{"", "yesterday", "2024-05-17T09:00:00Z", "2024-13-01T00:00:00Z"} << QStringList{"E2"}
            << QList<qint64>{1000} << QList<qint64>{1000};
        QTest::newRow("nothing usable")
            << QStringList{"", "soon"} << QStringList{} << QList<qint64>{} << QList<qint64>{};
        QTest::newRow("space for T, no seconds, offset")
            << QStringList{"2024-05-17 09:00Z", "2024-05-17T11:00:30+02:00"} << QStringList{"E0", "E1"}
            << QList<qint64>{30000, 1000} << QList<qint64>{30000, 1000};
        QTest::newRow("fraction and equal times keep their order")
            << QStringList{"2024-05-17T09:00:00.5Z", "2024-05-17T09:00:00.500Z"} << QStringList{"E0", "E1"}
            << QList<qint64>{500, 1000} << QList<qint64>{0, 1000};
    }
    void buildsSegments()
    {
        QFETCH(QStringList, times);
        QFETCH(QStringList, types);
        QFETCH(QList<qint64>, durations);
        QFETCH(QList<qint64>, spans);
        std::vector<TaskTimelineEvent> events;
        for (int i = 0; i < times.size(); ++i) events.push_back(timelineEvent(QStringLiteral("E%1").arg(i), times[i]));
        const auto segments = buildSessionSegments(events);
        QCOMPARE(qsizetype(segments.size()), types.size());
        for (std::size_t i = 0; i < segments.size(); ++i) {
            QCOMPARE(segments[i].eventType, types[qsizetype(i)]);
            QCOMPARE(segments[i].durationMs, durations[qsizetype(i)]);
            QCOMPARE(segments[i].start.msecsTo(segments[i].end), spans[qsizetype(i)]);
            QCOMPARE(segments[i].start.offsetFromUtc(), segments[i].start.toLocalTime().offsetFromUtc());
        }
    }

    void zonelessTimesAreLocal()
    {
        const auto segments = buildSessionSegments({timelineEvent("A", "2024-05-17T09:00:00")});
        QCOMPARE(segments.at(0).start, QDateTime(QDate(2024, 5, 17), QTime(9, 0)));
    }

    void tickCount_data()
    {
        QTest::addColumn<qint64>("totalMs");
        QTest::addColumn<int>("ticks");
        QTest::newRow("1000") << qint64(1000) << 5;
        QTest::newRow("5000") << qint64(5000) << 5;
        QTest::newRow("5001") << qint64(5001) << 6;
        QTest::newRow("30000") << qint64(30000) << 6;
        QTest::newRow("30001") << qint64(30001) << 4;
        QTest::newRow("120000") << qint64(120000) << 4;
        QTest::newRow("120001") << qint64(120001) << 5;
    }
    void tickCount()
    {
        QFETCH(qint64, totalMs);
        QFETCH(int, ticks);
        QCOMPARE(waterfall::tickCount(totalMs), ticks);
    }

    // Bar widths on a 400-pixel scale of 10 s: the 2-pixel floor and the scale's cut.
    void barWidth_data()
    {
        QTest::addColumn<qint64>("durationMs");
        QTest::addColumn<qint64>("offsetMs");
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("width");
        QTest::newRow("proportional") << qint64(2500) << qint64(5000) << 310.0 << 100.0;
        QTest::newRow("narrow is 2") << qint64(20) << qint64(0) << 110.0 << 2.0;
        QTest::newRow("wide is cut") << qint64(20000) << qint64(0) << 110.0 << 400.0;
    }
    void barWidth()
    {
        QFETCH(qint64, durationMs);
        QFETCH(qint64, offsetMs);
        QFETCH(double, x);
        QFETCH(double, width);
        const QDateTime start = QDateTime::currentDateTime();
        SessionSegment segment;
        segment.start = start.addMSecs(offsetMs);
        segment.durationMs = durationMs;
        const QRectF bar = barRect(segment, 3, Scale{start, 10000, 400});
        QCOMPARE(bar.x(), x);
        QCOMPARE(bar.width(), width);
        QCOMPARE(bar.top(), 3 * 24 + 12 - 7.0);
        QCOMPARE(bar.height(), 14.0);
    }

    void rowLabel_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("label");
        QTest::newRow("14 whole") << "ABCDEFGHIJKLMN" << "ABCDEFGHIJKLMN";
        QTest::newRow("15 cut") << "ABCDEFGHIJKLMNO" << QStringLiteral("ABCDEFGHIJKLM\u2026");
        QTest::newRow("short") << "EDIT" << "EDIT";
    }
    void rowLabel()
    {
        QFETCH(QString, type);
        QFETCH(QString, label);
        QCOMPARE(waterfall::rowLabel(type), label);
    }

    // Two events 100 ms apart on a 1000-pixel scale of 1100 ms: the first bar
    // is drawn 500 ms wide but only its real 100 ms answer a press.
    void pressHitsOnlyTheRealSpan_data()
    {
        QTest::addColumn<QPointF>("pos");
        QTest::addColumn<int>("segment"); // -1: nothing
        const double perMs = 1000.0 / 1100.0;
        QTest::newRow("inside first") << QPointF(110 + 50 * perMs, 12) << 0;
        QTest::newRow("first bar beyond its real end") << QPointF(110 + 300 * perMs, 12) << -1;
        QTest::newRow("second row") << QPointF(110 + 600 * perMs, 30) << 1;
        QTest::newRow("label column") << QPointF(100, 12) << -1;
        QTest::newRow("past the scale") << QPointF(110 + 1001, 30) << -1;
        QTest::newRow("below the rows") << QPointF(110 + 600 * perMs, 50) << -1;
    }
    void pressHitsOnlyTheRealSpan()
    {
        QFETCH(QPointF, pos);
        QFETCH(int, segment);
        const auto segments = buildSessionSegments(eventsAt({0, 100}));
        Scale scale = *scaleOf(segments);
        QCOMPARE(scale.totalMs, qint64(1100));
        scale.chartWidth = 1000;
        const auto hit = segmentAt(segments, scale, pos);
        QCOMPARE(hit ? int(*hit) : -1, segment);
    }

    void cardPositionIsClamped_data()
    {
        QTest::addColumn<QPoint>("press");
        QTest::addColumn<QPoint>("card");
        QTest::newRow("free") << QPoint(300, 200) << QPoint(300, 200);
        QTest::newRow("top left") << QPoint(0, 0) << QPoint(8, 40);
        QTest::newRow("bottom right") << QPoint(990, 790) << QPoint(800 - 220, 600 - 160);
    }
    void cardPositionIsClamped()
    {
        QFETCH(QPoint, press);
        QFETCH(QPoint, card);
        QCOMPARE(inspectCardPosition(press, QSize(800, 600)), card);
    }

    void cardDetailText_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QString>("text");
        QTest::newRow("edit note") << "EDIT" << QByteArray(R"({"note":"Renamed","file":"a.cpp"})") << "Renamed";
        QTest::newRow("edit empty note, file") << "EDIT" << QByteArray(R"({"note":"","file":"a.cpp"})") << "Modified a.cpp";
        QTest::newRow("edit bare") << "EDIT" << QByteArray(R"({"x":1})") << "Code edit";
        QTest::newRow("test fail") << "TEST_FAIL" << QByteArray(R"({"test":"t1"})") << "Failed: t1";
        QTest::newRow("subagent unnamed") << "SUBAGENT" << QByteArray(R"({"x":1})") << "";
        QTest::newRow("tool usage half") << "TOOL_USAGE" << QByteArray(R"({"runCommands":3,"readFiles":null})")
                                         << "Ran 3 cmds, read ? files";
        QTest::newRow("other, nested, unquoted") << "CUSTOM" << QByteArray(R"({"a":"x","b":{"c":[1,"y"]}})")
                                                 << "{a: x, b: {c: [1, y]}}";
        QTest::newRow("other, long is cut at 60")
            << "CUSTOM" << QByteArray(R"({"k":")" + QByteArray(80, 'z') + R"("})")
            << QStringLiteral("{k: ") + QString(56, 'z') + QChar(0x2026);
    }
    void cardDetailText()
    {
        QFETCH(QString, type);
        QFETCH(QByteArray, payload);
        QFETCH(QString, text);
        QCOMPARE(inspectDetailText(type, json::parse(payload)), text);
    }

    void nothingTimedShowsOnlyTheText()
    {
        SessionWaterfallChart chart({timelineEvent("A", ""), timelineEvent("B", "later")});
        auto *text = chart.findChild<QLabel *>("noTimedEvents");
        QVERIFY(text);
        QCOMPARE(text->text(), QStringLiteral("No timed events"));
        QVERIFY(!chart.body());
        QVERIFY(!chart.findChild<StatChip *>());
        QVERIFY(!chart.findChild<QWidget *>("waterfallLegend"));
    }

    void figuresAxisAndLegend()
    {
        auto events = eventsAt({0});
        events.push_back(timelineEvent("EDIT", "2024-05-17T09:00:00.300Z", true));
        SessionWaterfallChart chart(events);
        chart.resize(700, 300);
        chart.show();
        QCOMPARE(chart.findChild<StatChip *>("stat_Duration")->value(), QStringLiteral("1.3s"));
        QCOMPARE(chart.findChild<StatChip *>("stat_Phases")->value(), QStringLiteral("2"));
        QCOMPARE(chart.findChild<StatChip *>("stat_Retries")->value(), QStringLiteral("1"));
        QCOMPARE(chart.legendTypes(), (QStringList{"E0", "EDIT"}));
        // 1300 ms: five ticks, six labels
        QCOMPARE(chart.body()->axis()->labels().size(), 6);
    }

    void fortyRowsScrollInA480HighArea()
    {
        QList<int> offsets;
        for (int i = 0; i < 40; ++i) offsets << i * 1000;
        SessionWaterfallChart chart(eventsAt(offsets));
        chart.resize(700, 700);
        chart.show();
        QCOMPARE(chart.body()->canvas()->height(), 992);
        QCOMPARE(chart.body()->scrollArea()->height(), 480);
        QCOMPARE(chart.body()->scrollArea()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QVERIFY(chart.body()->scrollArea()->verticalScrollBar()->maximum() > 0);
    }

    void redrawsOnlyWhenInputsChange()
    {
        WaterfallCanvas canvas;
        canvas.resize(500, 10);
        canvas.show();
        const auto segments = segmentsOf(eventsAt({0, 1000}));
        canvas.setSegments(segments);
        const int drawn = canvas.redrawCount();
        canvas.setSegments(segments);
        canvas.resize(500, canvas.height());
        canvas.repaint();
        QCOMPARE(canvas.redrawCount(), drawn);
        canvas.setSegments(segmentsOf(eventsAt({0, 1000}))); // equal content, new list
        QCOMPARE(canvas.redrawCount(), drawn + 1);
        canvas.resize(600, canvas.height());
        QCOMPARE(canvas.redrawCount(), drawn + 2);
        QCOMPARE(canvas.scale().chartWidth, 600.0 - 118);
    }

    void retryBarIsOutlinedInDanger()
    {
        WaterfallCanvas canvas;
        canvas.resize(618, 10);
        canvas.setSegments(segmentsOf({timelineEvent("EDIT", "2024-05-17T09:00:00Z", true)}));
        const QImage image = canvas.grab().toImage();
        // One bar across the 500-pixel scale: its top edge is the outline.
        QCOMPARE(image.pixelColor(360, 5).rgb(), AppTheme::danger.rgb());
    }

    void tapAddsACardThatLivesThreeSeconds()
    {
        QWidget window;
        window.resize(800, 600);
        auto *canvas = new WaterfallCanvas(&window);
        canvas->setGeometry(0, 100, 618, 200);
        canvas->setSegments(segmentsOf({timelineEvent("EDIT", "2024-05-17T09:00:00Z", false, json::parse(std::string_view(R"({"file":"a.cpp"})")),
                                              QStringLiteral("Changed the parser"))}));
        window.show();
        QTest::mouseClick(canvas, Qt::LeftButton, {}, QPoint(100, 12)); // label column: nothing
        QVERIFY(!window.findChild<WaterfallInspectCard *>());
        QTest::mouseClick(canvas, Qt::LeftButton, {}, QPoint(300, 12));
        QTest::mouseClick(canvas, Qt::LeftButton, {}, QPoint(320, 12));
        const auto cards = window.findChildren<WaterfallInspectCard *>();
        QCOMPARE(cards.size(), 2);
        QCOMPARE(cards.at(0)->pos(), QPoint(300, 112)); // window coordinates
        QCOMPARE(cards.at(0)->findChild<QLabel *>("cardDetail")->text(), QStringLiteral("Modified a.cpp"));
        QCOMPARE(cards.at(0)->findChild<QLabel *>("cardSummary")->text(), QStringLiteral("Changed the parser"));
        delete canvas; // the cards outlive the chart
        QTest::qWait(2500);
        QCOMPARE(window.findChildren<WaterfallInspectCard *>().size(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(window.findChildren<WaterfallInspectCard *>().size(), 0, 2000);
    }
};

QTEST_MAIN(TestSessionWaterfall)
#include "test_session_waterfall.moc"
