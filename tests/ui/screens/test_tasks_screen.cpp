// The tasks page offscreen, against a real local HTTP server: paging and its
// clamping, the empty states, opening a task, the detail's chips, timeline and
// change popup, and the CSV export; then once end to end against the real
// manager with seeded data.

#include "platform/platform.h"
#include "providers/app_providers.h"
#include "screens/home_screen.h"
#include "screens/task_change_popup.h"
#include "screens/task_detail_view.h"
#include "screens/task_list_view.h"
#include "screens/tasks_screen.h"
#include "charts/session_waterfall.h"
#include "theme/fonts.h"
#include "theme/theme.h"
#include "widgets/loading_error.h"

#include "await_task.h"
#include "manager_process.h"
#include "test_http_server.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using namespace velmora;
using namespace velmora::ui;
using velmora::test::Answer;
using velmora::test::RecordedRequest;
using velmora::test::TestHttpServer;

namespace {

// Points the app at a manager on the given port by replacing both platform stores. The tests call
// it once the port is known and before they build a screen, so the screen's first request already
// goes to that port.
void useManagerAt(int port, const QString &token = {})
{
    // Both stores are new on each call and live in memory, so no setting or token carries over
    // from one test to the next.
    auto prefs = std::make_shared<InMemoryPreferencesStore>();
    prefs->setValue(ConfigService::kConfigKey, QStringLiteral(R"({"port": %1, "autoStartBackend": false})").arg(port));
    platform().preferences = prefs;
    platform().secure = std::make_shared<InMemorySecureStore>();
    // The write is a task, so it is awaited here; otherwise a screen could start before the token
    // is stored. The servers scripted in this file are used without one.
    if (!token.isEmpty()) test::awaitTask(platform().secure->write(ConfigService::kSecureTokenKey, token));
}

// Reads the page number out of a raw query, or gives -1 when there is none. "page=1&size=80" gives
// 1.
int pageOf(const std::string &query)
{
    // The name must stand at the start or right after an ampersand, so a longer key that merely
    // ends in "page" is not taken for it.
    const auto m = QRegularExpression(QStringLiteral("(?:^|&)page=(\\d+)")).match(QString::fromStdString(query));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// A page of the list as the manager sends it: tasks numbered from 1, the
// first with a blank title.
std::string taskPage(int total, int page)
{
    json::Json items = json::Json::array();
    // Pages count from 0 and hold up to 80 tasks. With 81 tasks, page 0 runs from 1 to 80, page 1
    // holds only 81, and page 5 would start at 401 and so yields no items.
    for (int n = page * 80 + 1; n <= std::min(total, page * 80 + 80); ++n)
        items.push_back({{"id", "cursor:t" + std::to_string(n)},
                         {"title", n == 1 ? "   " : "Task " + std::to_string(n)},
                         {"source_tool", "CURSOR"},
                         {"status", "DONE"},
                         {"retry_count", 2}});
    // totalCount is the size of the whole list whatever page was asked for, so a page past the end
    // answers with no items but still the full count.
    return json::Json{{"items", items}, {"totalCount", total}}.dump();
}

// The query of the newest list request; health checks may come after it.
std::string lastTasksQuery(const TestHttpServer &server)
{
    const auto requests = server.requests();
    // Walks backwards from the newest request and stops at the first hit, which also skips list
    // requests made for earlier pages.
    for (auto it = requests.rbegin(); it != requests.rend(); ++it)
        if (it->rawPath == "/api/v1/tasks") return it->rawQuery;
    // This text holds no page number, so pageOf turns it into -1 and a comparison with an expected
    // page fails instead of passing by chance.
    return "(no list request)";
}

// A server holding `total` tasks.
void serveTasks(TestHttpServer &server, int total)
{
    server.on("GET", "/api/v1/health", Answer{.body = R"({"status":"ok"})"});
    // The total is captured by value because the handler stays in the server after this function
    // has returned. The rows sent depend on the page in each request.
    server.on("GET", "/api/v1/tasks", [total](const RecordedRequest &r) {
        return Answer{.body = taskPage(total, pageOf(r.rawQuery))};
    });
}

// The three events cover different cases: a summary with a file payload, a failed test with short,
// long and nested payload values, and an event with neither summary nor payload. detailJson must
// fill in the words EXACT and LONG before this is served.
const std::string kDetail = R"({
  "id": "t1", "title": "Fix the parser", "source_tool": "CLAUDE_CODE", "status": "DONE", "retry_count": 1,
  "input_tokens": 12000, "output_tokens": 3400, "repo_name": "velmora", "started_at": "2024-05-17T09:00:00Z",
  "timeline": [
    {"eventType": "EDIT", "summary": "Modified a.cpp", "occurredAt": "2024-05-17T09:00:00Z", "payload": {"file": "a.cpp"}},
    {"eventType": "TEST_FAIL", "summary": "tests failed", "occurredAt": "2024-05-17T09:00:04Z", "isRetrySignal": true,
     "payload": {"test": "t_parse", "exact": "EXACT", "long": "LONG", "nested": {"a": 1, "b": ["x", true, null]}}},
    {"eventType": "NOTE", "summary": "", "occurredAt": "2024-05-17T09:00:09Z"}
  ]})";

std::string detailJson()
{
    std::string text = kDetail;
    // The search is case-sensitive, so it finds the value EXACT and not the key "exact" before it.
    // The two fillings, 120 and 121 characters, sit on either side of the popup's limit for inline
    // text.
    text.replace(text.find("EXACT"), 5, std::string(120, 'e'));
    text.replace(text.find("LONG"), 4, std::string(121, 'l'));
    return text;
}

// A shown tasks screen with its own state and a record of what it reports. The member order
// matters: the screen uses the scope and its callbacks write to opened and backs, so it is
// declared last, built last and destroyed first.
struct Page {
    state::Scope scope;
    QStringList opened;
    int backs = 0;
    TasksScreen screen{scope, [this](const QString &id) { opened << id; }, [this] { ++backs; }};

    // Without an id the screen opens on the list, with one on that task's detail. The fixed size
    // gives rows and buttons a real layout, which the simulated clicks need to land on them.
    explicit Page(std::optional<QString> task = std::nullopt)
    {
        screen.setOpenTask(task);
        screen.resize(1000, 800);
        screen.show();
    }
    // Looks a child up by object name and gives null when there is none of that name and type.
    template <class T = QWidget>
    T *find(const char *name) { return screen.findChild<T *>(QString::fromLatin1(name)); }
    // True only if the widget exists and is really on view. isVisible is also false when a parent
    // is hidden, so a view that is built but not current counts as not shown.
    bool shows(const char *name)
    {
        auto *w = find(name);
        return w && w->isVisible();
    }
};

// Gives an empty string while no toast exists, so a test can poll it until a message appears.
QString toastText(QWidget *window)
{
    auto *text = window->findChild<QLabel *>("toastText");
    return text ? text->text() : QString();
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// one it is named after. The network tests declare the server before the page, so the page is gone
// before the server it talks to.
class TestTasksScreen : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the first test, so the screens in all tests are laid out with the same
    // fonts and theme.
    void initTestCase()
    {
        Fonts::ensureLoaded();
        Theme::apply(*qobject_cast<QApplication *>(qApp), true); // as the application runs
    }

    // Stored pages count from 0 while the header counts from 1. The rows sit on the edges: just
    // over a full page, exactly two pages, a stored page past the end, no tasks, and more pages
    // than the cap allows.
    void paging_data()
    {
        QTest::addColumn<qint64>("total");
        QTest::addColumn<int>("stored");
        QTest::addColumn<QString>("header");
        QTest::addColumn<bool>("previous");
        QTest::addColumn<bool>("next");
        QTest::addColumn<int>("firstRow");
        QTest::newRow("81, first page") << qint64(81) << 0 << "Page 1 of 2 \u00b7 81 tasks" << false << true << 1;
        QTest::newRow("81, second page") << qint64(81) << 1 << "Page 2 of 2 \u00b7 81 tasks" << true << false << 81;
        // 81 tasks make two pages, so the last index is 1. A stored 7 is pulled back to 1, and the
        // first row is 1 * 80 + 1 = 81.
        QTest::newRow("stored page clamped") << qint64(81) << 7 << "Page 2 of 2 \u00b7 81 tasks" << true << false << 81;
        QTest::newRow("160 is two pages") << qint64(160) << 0 << "Page 1 of 2 \u00b7 160 tasks" << false << true << 1;
        QTest::newRow("161 is three") << qint64(161) << 1 << "Page 2 of 3 \u00b7 161 tasks" << true << true << 81;
        // An empty list still counts as one page, so the header never reads "Page 1 of 0" and a
        // stored 3 falls back to the first page.
        QTest::newRow("none is one page") << qint64(0) << 3 << "Page 1 of 1 \u00b7 0 tasks" << false << false << 1;
        // A billion tasks would need 12,500,000 pages, but the count stops at 999999. The last
        // index is then 999998, which makes the first row 79999841 and leaves no next page
        // although more tasks exist.
        QTest::newRow("page count capped") << qint64(1'000'000'000) << 999999 << "Page 999999 of 999999 \u00b7 1000000000 tasks"
                                           << true << false << 999998 * 80 + 1;
    }
    // Tests the page arithmetic alone, with no server or screen.
    void paging()
    {
        QFETCH(qint64, total);
        QFETCH(int, stored);
        QFETCH(QString, header);
        QFETCH(bool, previous);
        QFETCH(bool, next);
        QFETCH(int, firstRow);
        const auto paging = TaskPaging::of(total, stored);
        QCOMPARE(paging.headerText(total), header);
        QCOMPARE(paging.hasPrevious(), previous);
        QCOMPARE(paging.hasNext(), next);
        QCOMPARE(paging.firstRowNumber(), firstRow);
    }

    void pagesThroughTheList()
    {
        TestHttpServer server;
        serveTasks(server, 81);
        useManagerAt(server.port());
        Page page;
        // The reply arrives through the event loop, which this macro keeps running while it waits.
        // The plain checks below rely on the content being in place by then.
        QTRY_VERIFY(page.shows("tasksContent"));
        QCOMPARE(page.find<QLabel>("pageText")->text(), QStringLiteral("Page 1 of 2 \u00b7 81 tasks"));
        QVERIFY(!page.find<QToolButton>("previousPage")->isEnabled());
        QVERIFY(page.find<QToolButton>("nextPage")->isEnabled());
        // This pointer is used again after the page changes, so the test also relies on the view
        // refilling the same model rather than replacing it.
        auto *model = page.screen.listView()->model();
        QCOMPARE(model->rowCount(), 80);
        // A blank title is listed under the formatted id.
        QCOMPARE(model->index(0, 0).data().toString(), QStringLiteral("t1"));
        // The detail text opens with its separator, ready to follow whatever is drawn before it.
        QCOMPARE(model->index(0, 0).data(TaskListModel::DetailRole).toString(), QStringLiteral(" \u00b7 retries 2 \u00b7 DONE"));

        QTest::mouseClick(page.find<QToolButton>("nextPage"), Qt::LeftButton);
        // The page changes within the click itself, so it is checked at once. The header follows
        // only when the new reply is in, hence the waiting compare after it.
        QCOMPARE(page.scope.read(tasksPageProvider), 1);
        QTRY_COMPARE(page.find<QLabel>("pageText")->text(), QStringLiteral("Page 2 of 2 \u00b7 81 tasks"));
        QCOMPARE(model->rowCount(), 1);
        // Row numbers run on across pages: the first row of the second page is 81, not 1.
        QCOMPARE(model->index(0, 0).data(TaskListModel::RowNumberRole).toInt(), 81);
        QCOMPARE(model->index(0, 0).data().toString(), QStringLiteral("Task 81"));
        QVERIFY(page.find<QToolButton>("previousPage")->isEnabled());
        QVERIFY(!page.find<QToolButton>("nextPage")->isEnabled());
        // The page in the request counts from 0 as well, so the second page is page=1.
        QCOMPARE(lastTasksQuery(server).find("page=1&size=80") != std::string::npos, true);
    }

    // The limits are 0 and 80: export needs at least one task, and the paging controls need more
    // than one page.
    void headerShowsWhatTheCountCalls_data()
    {
        QTest::addColumn<int>("total");
        QTest::addColumn<bool>("empty");
        QTest::addColumn<bool>("paged");
        QTest::newRow("no tasks: only the text") << 0 << true << false;
        QTest::newRow("80: export only") << 80 << false << false;
        QTest::newRow("81: paging") << 81 << false << true;
    }
    void headerShowsWhatTheCountCalls()
    {
        QFETCH(int, total);
        QFETCH(bool, empty);
        QFETCH(bool, paged);
        TestHttpServer server;
        serveTasks(server, total);
        useManagerAt(server.port());
        Page page;
        // Waits for the view this row expects. The other checks come after it because before the
        // reply the controls could be missing merely because nothing has loaded.
        QTRY_VERIFY(page.shows(empty ? "tasksEmpty" : "tasksContent"));
        QCOMPARE(page.shows("exportButton"), !empty);
        QCOMPARE(page.shows("pageText"), paged);
        QCOMPARE(page.shows("previousPage"), paged);
        QCOMPARE(page.shows("nextPage"), paged);
        if (empty)
            QCOMPARE(page.find<QLabel>("tasksEmptyText")->text(),
                     QStringLiteral("No tasks. Start coding with Cursor/Claude or run npm run seed."));
    }

    // TaskPaging clamps only what it displays. The request carries the stored page unchanged, so
    // page 5 of an 81-task list comes back without items and the empty view appears, although
    // totalCount says 81.
    void aStoredPageBeyondTheEndIsRequestedAsIs()
    {
        TestHttpServer server;
        serveTasks(server, 81);
        useManagerAt(server.port());
        state::Scope scope;
        // The page is set before the screen exists, so its first request already asks for page 5.
        // The Page helper shows its screen while being built and leaves no room for this step.
        scope.setState(tasksPageProvider, 5);
        TasksScreen screen(scope, {}, {});
        screen.setOpenTask(std::nullopt);
        screen.show();
        QTRY_VERIFY(screen.findChild<QWidget *>("tasksEmpty")->isVisible());
        QCOMPARE(pageOf(lastTasksQuery(server)), 5);
        // An empty answer must not reset the stored page either.
        QCOMPARE(scope.read(tasksPageProvider), 5);
    }

    void choosingARowOpensItsTask()
    {
        TestHttpServer server;
        serveTasks(server, 5);
        useManagerAt(server.port());
        Page page;
        QTRY_VERIFY(page.shows("tasksContent"));
        auto *list = page.screen.listView()->list();
        // Indexes count from 0, so row 2 is the third task. The rectangle is in viewport
        // coordinates, which is why the click below goes to the viewport and not to the list.
        const QRect row = list->visualRect(list->model()->index(2, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
        // The callback gets the full id with its "cursor:" prefix, not the shortened form the list
        // displays.
        QCOMPARE(page.opened, QStringList{"cursor:t3"});
    }

    void aFailedFetchShowsTheErrorUntilRetryBringsData()
    {
        TestHttpServer server;
        server.on("GET", "/api/v1/health", Answer{.body = R"({"status":"ok"})"});
        // Atomic, because the handler reads the flag while the test changes it, and the handler
        // need not run on the test's thread.
        std::atomic<bool> broken{true};
        server.on("GET", "/api/v1/tasks", [&broken](const RecordedRequest &) {
            return broken ? Answer{.status = 500, .body = R"({"error":"database locked"})"} : Answer{.body = taskPage(3, 0)};
        });
        useManagerAt(server.port());
        Page page;
        QTRY_VERIFY(page.screen.listView()->findChild<LoadingError *>()->isVisible());
        auto *error = page.screen.listView()->findChild<LoadingError *>();
        QVERIFY2(error->text().startsWith("ApiException(500)"), qPrintable(error->text()));
        // Must be cleared before the click, or the retried request would get the 500 again.
        broken = false;
        QTest::mouseClick(error->retryButton(), Qt::LeftButton);
        QTRY_VERIFY(page.shows("tasksContent"));
        QCOMPARE(page.screen.listView()->model()->rowCount(), 3);
    }

    // Status, retries and the two token counts always have a chip, with 0 for a missing number.
    // The other five appear only when the task carries their value.
    void infoChips_data()
    {
        QTest::addColumn<QByteArray>("task");
        QTest::addColumn<QStringList>("chips");
        QTest::newRow("only the four") << QByteArray(R"({"id":"a","retry_count":3,"input_tokens":1234567,"output_tokens":0,"status":"ACTIVE"})")
                                       << QStringList{"Status=ACTIVE", "Retries=3", "Input tokens=1234567", "Output tokens=0"};
        // A readable time loses its "T" and becomes "2024-05-17 09:00:00", while one that cannot
        // be read is shown as it came.
        QTest::newRow("all nine")
            << QByteArray(R"({"id":"a","status":"DONE","project_root":"/src/p","repo_name":"r","git_branch":"main",)"
                          R"("started_at":"2024-05-17T09:00:00","ended_at":"bad time"})")
            << QStringList{"Status=DONE", "Retries=0", "Input tokens=0", "Output tokens=0", "Project=/src/p",
                           "Repo=r", "Branch=main", "Started=2024-05-17 09:00:00", "Ended=bad time"};
    }
    void infoChips()
    {
        QFETCH(QByteArray, task);
        QFETCH(QStringList, chips);
        QStringList shown;
        // Label and value are joined into one string, so a single list compare checks the names,
        // the values and their order.
        for (const auto &[label, value] : taskInfoEntries(*TaskDetail::fromJson(json::parse(task))))
            shown << label + "=" + value;
        QCOMPARE(shown, chips);
    }

    void detailShowsHeaderChipsWaterfallAndTimeline()
    {
        TestHttpServer server;
        server.on("GET", "/api/v1/health", Answer{.body = R"({"status":"ok"})"});
        server.on("GET", "/api/v1/tasks/t1", Answer{.body = detailJson()});
        useManagerAt(server.port());
        Page page(QStringLiteral("t1"));
        QTRY_VERIFY(page.shows("detailContent"));
        QCOMPARE(page.find<QLabel>("detailFacts")->text(), QStringLiteral(" \u00b7 DONE \u00b7 r=1"));
        QCOMPARE(page.find<QAbstractButton>("backButton")->toolTip(), QStringLiteral("Back to tasks"));
        // The task has no project root, branch or end time, so those three chips are absent.
        QCOMPARE(page.screen.findChildren<MetaChip *>().size(), 6); // the four, Repo, Started
        QCOMPARE(page.find<SessionWaterfallChart>("sessionWaterfall")->findChild<StatChip *>("stat_Phases")->value(),
                 QStringLiteral("3"));

        auto *timeline = page.find<EventTimelineList>("eventTimeline");
        QCOMPARE(timeline->rowCount(), 3);
        QCOMPARE(timeline->detailText(0), QString()); // the detail says what the summary says
        // Built from the payload's "test" entry, so it adds something to the summary "tests
        // failed" and is therefore shown.
        QCOMPARE(timeline->detailText(1), QStringLiteral("Test failed: t_parse"));
        QCOMPARE(timeline->detailText(2), QString());

        QTest::mouseClick(page.find<QAbstractButton>("backButton"), Qt::LeftButton);
        QCOMPARE(page.backs, 1);
    }

    void changePopupShowsThePayloadAndCloses()
    {
        TestHttpServer server;
        server.on("GET", "/api/v1/health", Answer{.body = R"({"status":"ok"})"});
        server.on("GET", "/api/v1/tasks/t1", Answer{.body = detailJson()});
        useManagerAt(server.port());
        Page page(QStringLiteral("t1"));
        QTRY_VERIFY(page.shows("detailContent"));
        auto *timeline = page.find<EventTimelineList>("eventTimeline");
        // Row 1 is the failed test, the event with the richest payload. rowRect is in the
        // timeline's own coordinates, so the click goes to the timeline directly.
        QTest::mouseClick(timeline, Qt::LeftButton, {}, timeline->rowRect(1).center());
        // Looked up right after the click without waiting, so the popup has to be created inside
        // the click handler and as a descendant of the screen.
        auto *popup = page.screen.findChild<TaskChangePopup *>();
        QVERIFY(popup);
        QVERIFY(popup->dialog()->width() <= 560 && popup->dialog()->height() <= 500);
        QCOMPARE(popup->findChild<QLabel *>("changeType")->text(), QStringLiteral("TEST_FAIL"));
        QVERIFY(popup->findChild<QWidget *>("payloadField_Summary"));

        QStringList keys;
        for (auto *key : popup->findChildren<QLabel *>("payloadKey")) keys << key->text();
        // The keys keep the order of the JSON. Sorted by name, "test" would come last.
        QCOMPARE(keys, (QStringList{"test", "exact", "long", "nested"}));
        // 120 characters stay inline, 121 go in a box; nested values read as text.
        QStringList inlineValues;
        for (auto *value : popup->findChildren<QLabel *>("payloadValue")) inlineValues << value->text();
        // The first entry is the summary, whose field has a value but no payloadKey label. The
        // value of "long" is missing here because it went into a box.
        QCOMPARE(inlineValues, (QStringList{"tests failed", "t_parse", QString(120, 'e'), "{a: 1, b: [x, true, null]}"}));
        const auto boxes = popup->findChildren<QLabel *>("payloadBoxText");
        QCOMPARE(boxes.size(), 1);
        QVERIFY(boxes.at(0)->text().contains(QString(121, 'l')));

        QTest::mouseClick(popup->findChild<QAbstractButton *>("closeButton"), Qt::LeftButton);
        // The search finds hidden children too, so closing must delete the popup and not just hide
        // it. That may happen after the click returns, hence the wait.
        QTRY_VERIFY(!page.screen.findChild<TaskChangePopup *>());

        // An event without summary or payload; closed by a click outside.
        QTest::mouseClick(timeline, Qt::LeftButton, {}, timeline->rowRect(2).center());
        popup = page.screen.findChild<TaskChangePopup *>();
        QVERIFY(popup);
        QVERIFY(!popup->findChild<QWidget *>("payloadField_Summary"));
        QVERIFY(popup->findChild<QLabel *>("noPayload"));
        // The point is in the popup's own coordinates, near its top left corner and outside the
        // dialog.
        QTest::mouseClick(popup, Qt::LeftButton, {}, QPoint(3, 3));
        QTRY_VERIFY(!page.screen.findChild<TaskChangePopup *>());
    }

    // Events whose times are empty or unreadable still get their timeline rows, but the waterfall
    // has nothing to place and shows a note. A task with no events at all gets neither panel.
    void timelineWithoutUsableTimes()
    {
        TestHttpServer server;
        server.on("GET", "/api/v1/health", Answer{.body = R"({"status":"ok"})"});
        server.on("GET", "/api/v1/tasks/t2", Answer{.body = R"({"id":"t2","timeline":[
            {"eventType":"EDIT","occurredAt":""},{"eventType":"EDIT","occurredAt":"later"}]})"});
        server.on("GET", "/api/v1/tasks/t3", Answer{.body = R"({"id":"t3","timeline":[]})"});
        useManagerAt(server.port());
        {
            // This page lives in its own block, so it is destroyed before the next one opens.
            Page page(QStringLiteral("t2"));
            QTRY_VERIFY(page.shows("detailContent"));
            QVERIFY(page.shows("noTimedEvents"));
            QCOMPARE(page.find<EventTimelineList>("eventTimeline")->rowCount(), 2);
        }
        Page page(QStringLiteral("t3"));
        QTRY_VERIFY(page.shows("detailContent"));
        QCOMPARE(page.find<QLabel>("noEvents")->text(),
                 QStringLiteral("No events yet \u2014 task is still active or no telemetry was recorded."));
        // Checks for null rather than for hidden: without events the panels must not be built at
        // all.
        QVERIFY(!page.find("waterfallPanel"));
        QVERIFY(!page.find("timelinePanel"));
    }

    // The messages are patterns because the folder and the 13 digits in the file name differ on
    // each run. The second pattern has no end anchor, so further error text may follow the status.
    void exportReports_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("homeEmpty");
        QTest::addColumn<QString>("message"); // a pattern
        QTest::newRow("saved into Downloads") << 200 << false << "^Exported to .*/Downloads/velmora-tasks-\\d{13}\\.csv$";
        QTest::newRow("request fails") << 500 << false << "^Export failed: ApiException\\(500\\)";
        QTest::newRow("no home") << 200 << true
                                 << "^Export failed: Bad state: Could not determine a home directory to save into$";
    }
    void exportReports()
    {
        QFETCH(int, status);
        QFETCH(bool, homeEmpty);
        QFETCH(QString, message);
        QTemporaryDir home;
        // The export goes into Downloads when the home directory has one, so the folder is created
        // first.
        QVERIFY(QDir(home.path()).mkdir("Downloads"));
        const QByteArray oldHome = qgetenv("HOME");
        // Redirects the export into a temporary directory that is removed afterwards. An empty
        // value makes the export find no home at all. The old value is put back only after the
        // toast appears, since the path is worked out somewhere between the click and the message.
        qputenv("HOME", homeEmpty ? QByteArray() : home.path().toUtf8());
        // The two escaped bytes are an accented letter in UTF-8. Together with the quoted field
        // they reveal any re-encoding or rewriting on the way to disk.
        const std::string csv = "id,title\ncursor:t1,\"Caf\xC3\xA9\"\n";
        TestHttpServer server;
        serveTasks(server, 3);
        server.on("GET", "/api/v1/tasks/export.csv",
                  Answer{.status = status, .body = status == 200 ? csv : "boom", .contentType = "text/csv; charset=utf-8"});
        useManagerAt(server.port());
        Page page;
        QTRY_VERIFY(page.shows("tasksContent"));
        QTest::mouseClick(page.find<QToolButton>("exportButton"), Qt::LeftButton);
        QTRY_VERIFY(!toastText(&page.screen).isEmpty());
        qputenv("HOME", oldHome);
        const QString text = toastText(&page.screen);
        QVERIFY2(QRegularExpression(message).match(text).hasMatch(), qPrintable(text));
        const QStringList written = QDir(home.filePath("Downloads")).entryList(QDir::Files);
        // A failed export must leave nothing behind, not even an empty file.
        QCOMPARE(written.size(), status == 200 && !homeEmpty ? 1 : 0);
        if (!written.isEmpty()) {
            QFile file(home.filePath("Downloads/" + written.at(0)));
            QVERIFY(file.open(QIODevice::ReadOnly));
            // Compares raw bytes, so the saved file has to equal the response body exactly.
            QCOMPARE(file.readAll(), QByteArray::fromStdString(csv));
        }
        // The export carries the filters as held: no window start, no page.
        const auto requests = server.requests();
        // The export is neither the first nor surely the last request, so it is searched for by
        // path.
        const auto exportRequest = std::find_if(requests.begin(), requests.end(),
                                                [](const RecordedRequest &r) { return r.rawPath == "/api/v1/tasks/export.csv"; });
        QVERIFY(exportRequest != requests.end());
        QVERIFY(exportRequest->rawQuery.find("from=") == std::string::npos);
        QVERIFY(exportRequest->rawQuery.find("page=") == std::string::npos);
    }

    // Runs the real manager on seeded data and walks the full path through the home screen: list,
    // second page, detail, popup, back and export.
    void endToEndAgainstTheRealManager()
    {
        QTemporaryDir dir;
        const QString dataDir = dir.filePath("data");
        QProcess seed;
        seed.setProcessChannelMode(QProcess::MergedChannels);
        // 120 tasks are more than one page of 80, so the next button has somewhere to go. Seeding
        // must finish before the manager starts on the same directory.
        seed.start(testing::ManagerProcess::binaryPath(),
                   {"seed", "--days", "1", "--tasks", "120", "--data-dir", dataDir});
        QVERIFY(seed.waitForFinished(60000));
        QVERIFY2(seed.exitCode() == 0, seed.readAll().constData());
        testing::ManagerProcess manager(dataDir);
        QVERIFY2(manager.start(), qPrintable(manager.output()));
        useManagerAt(manager.port(), QString::fromUtf8(manager.adminToken()));
        // This home has no Downloads folder, so the export is expected directly in it, the other
        // case from the export test above.
        QTemporaryDir home;
        const QByteArray oldHome = qgetenv("HOME");
        qputenv("HOME", home.path().toUtf8());

        state::Scope scope;
        HomeScreen shell(scope);
        shell.resize(1280, 860);
        shell.show();
        QTRY_VERIFY(shell.findChild<QWidget *>("frame"));
        shell.select(1);
        auto *tasks = shell.findChild<TasksScreen *>();
        QVERIFY(tasks);
        // The longer limit allows for a real process answering with real data.
        QTRY_VERIFY_WITH_TIMEOUT(tasks->findChild<QWidget *>("tasksContent")->isVisible(), 15000);
        auto *model = tasks->listView()->model();
        // Only the start of the header is checked, so the test does not depend on the exact number
        // of tasks seeded.
        QVERIFY2(tasks->findChild<QLabel *>("pageText")->text().startsWith("Page 1 of "),
                 qPrintable(tasks->findChild<QLabel *>("pageText")->text()));
        QTest::mouseClick(tasks->findChild<QToolButton *>("nextPage"), Qt::LeftButton);
        QTRY_COMPARE(model->index(0, 0).data(TaskListModel::RowNumberRole).toInt(), 81);

        auto *list = tasks->listView()->list();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(model->index(0, 0)).center());
        // The detail view is created only after a row is chosen, so this waits for it to exist
        // first. The next line can then ask for visibility without meeting a null pointer.
        QTRY_VERIFY_WITH_TIMEOUT(tasks->detailView() && tasks->findChild<QWidget *>("detailContent"), 15000);
        QTRY_VERIFY(tasks->findChild<QWidget *>("detailContent")->isVisible());
        auto *timeline = tasks->findChild<EventTimelineList *>("eventTimeline");
        QVERIFY(timeline && timeline->rowCount() > 0);
        QVERIFY(tasks->findChild<WaterfallCanvas *>()->segments()->size() > 0);
        QTest::mouseClick(timeline, Qt::LeftButton, {}, timeline->rowRect(0).center());
        auto *popup = shell.findChild<TaskChangePopup *>();
        QVERIFY(popup);
        QTest::mouseClick(popup->findChild<QAbstractButton *>("closeButton"), Qt::LeftButton);
        QTRY_VERIFY(!shell.findChild<TaskChangePopup *>());

        QTest::mouseClick(tasks->findChild<QAbstractButton *>("backButton"), Qt::LeftButton);
        QTRY_VERIFY(tasks->findChild<QWidget *>("tasksContent")->isVisible());
        QCOMPARE(scope.read(tasksPageProvider), 1); // the page is kept
        QTest::mouseClick(tasks->findChild<QToolButton *>("exportButton"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!toastText(&shell).isEmpty(), 15000);
        qputenv("HOME", oldHome);
        QVERIFY2(toastText(&shell).startsWith("Exported to " + home.path()), qPrintable(toastText(&shell)));
        const QStringList files = QDir(home.path()).entryList({"velmora-tasks-*.csv"}, QDir::Files);
        QCOMPARE(files.size(), 1);
        QFile csv(home.filePath(files.at(0)));
        QVERIFY(csv.open(QIODevice::ReadOnly));
        // At least one line per seeded task. A single page would give about 80, so this also shows
        // that the export covers the whole list although the second page is selected.
        QVERIFY(csv.readAll().count('\n') >= 120);
    }
};

// Supplies main with the application object that widgets need. The moc output is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestTasksScreen)
#include "test_tasks_screen.moc"
