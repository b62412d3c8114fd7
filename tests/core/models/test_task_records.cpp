// Task, timeline, agent, MCP, collector-configuration and health records: keys
// tried in order, defaults, required keys, labels and event descriptions; payloads
// kept as written, and answers that are not JSON.

#include "models/agent.h"
#include "models/collector_config.h"
#include "models/health_status.h"
#include "models/mcp_config.h"
#include "models/task.h"

#include <QTest>

using namespace velmora;
using json::Json;

namespace {

// The length comes from the terminating NUL, so text with an embedded NUL byte would be cut there.
// Malformed text makes the parse throw before any record is built.
Json parsed(const char *text) { return json::parse(std::string_view(text)); }

// The placeholder keeps an absent optional apart from a present but empty string, which would look
// the same in a QStringList comparison.
QString show(const std::optional<QString> &v) { return v ? *v : QStringLiteral("<absent>"); }

// A value written out with each number's kind: u unsigned, i signed, f real.
QString typed(const Json &value)
{
    // Recurses through objects and lists and prefixes each number with its kind, because a plain
    // dump writes signed 1 and unsigned 1 alike. For example {"n": -5, "a": [1, 2.5]} becomes
    // {"n":i-5,"a":[u1,f2.5]}.
    QStringList parts;
    switch (value.type()) {
    case Json::value_t::object:
        // Members are visited in the order the Json object stores them, so a change in key order
        // shows up as a different string. Keys are dumped as Json strings to get the same quoting
        // and escaping as values.
        for (auto it = value.begin(); it != value.end(); ++it)
            parts << QString::fromStdString(Json(it.key()).dump()) + QLatin1Char(':') + typed(it.value());
        return QLatin1Char('{') + parts.join(QLatin1Char(',')) + QLatin1Char('}');
    case Json::value_t::array:
        for (const auto &element : value) parts << typed(element);
        return QLatin1Char('[') + parts.join(QLatin1Char(',')) + QLatin1Char(']');
    case Json::value_t::number_unsigned: return QLatin1Char('u') + QString::fromStdString(value.dump());
    case Json::value_t::number_integer: return QLatin1Char('i') + QString::fromStdString(value.dump());
    case Json::value_t::number_float: return QLatin1Char('f') + QString::fromStdString(value.dump());
    // Strings, booleans and null need no marker, since their dumped form already tells them apart.
    default: return QString::fromStdString(value.dump());
    }
}

// Runs `parse` and gives "" on success or the error text.
template <class Fn>
QString failureOf(Fn &&parse)
{
    // The value returned by the callable is dropped; the outcome is the error text alone. An
    // exception that is not a JsonTypeError passes through to the caller, so it is not mistaken
    // for a rejected field.
    try {
        parse();
        return {};
    } catch (const JsonTypeError &e) {
        return e.text();
    }
}

} // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data runs first and fills
// the table for its namesake, which then runs once per row and reads the columns with QFETCH. The
// fetched name and type must match the addColumn call exactly, and rows must stream their values
// in column order.
class TestTaskRecords : public QObject {
    Q_OBJECT

private slots:
    void taskSummaryKeys_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QStringList>("expected"); // sourceTool, status, retryCount, title, startedAt, repoName

        // Converts the literals to the exact column types, since a streamed value whose type
        // differs from its column makes Qt Test abort.
        auto row = [](const char *name, const char *payload, QStringList expected) {
            QTest::newRow(name) << QByteArray(payload) << expected;
        };
        row("only id", R"({"id": "t"})", {"", "ACTIVE", "0", "<absent>", "<absent>", "<absent>"});
        row("snake case first", R"({"id": "t", "source_tool": "cursor", "sourceTool": "claude"})",
            {"cursor", "ACTIVE", "0", "<absent>", "<absent>", "<absent>"});
        // A null counts as absent, so the search moves on from source_tool to sourceTool and
        // yields "claude" instead of the default "".
        row("null snake falls to camel", R"({"id": "t", "source_tool": null, "sourceTool": "claude"})",
            {"claude", "ACTIVE", "0", "<absent>", "<absent>", "<absent>"});
        row("camel case alone",
            R"({"id": "t", "retryCount": 4, "startedAt": "2026-01-05T09:00:00Z", "repoName": "api", "status": "DONE"})",
            {"", "DONE", "4", "<absent>", "2026-01-05T09:00:00Z", "api"});
        row("snake retry wins", R"({"id": "t", "retry_count": 2, "retryCount": 9, "title": "Fix it"})",
            {"", "ACTIVE", "2", "Fix it", "<absent>", "<absent>"});
        // Null takes the same path as a missing key: status falls back to ACTIVE, while title,
        // which has no default, stays absent.
        row("null status defaults", R"({"id": "t", "status": null, "title": null})",
            {"", "ACTIVE", "0", "<absent>", "<absent>", "<absent>"});
    }

    void taskSummaryKeys()
    {
        QFETCH(QByteArray, payload);
        QFETCH(QStringList, expected);
        const auto t = TaskSummary::fromJson(json::parse(payload));
        // The extra parentheses are needed because QCOMPARE is a macro, and commas inside braces
        // would otherwise split the list into separate macro arguments. Comparing all six values
        // as one list lets a single table column describe the whole record.
        QCOMPARE((QStringList{t.sourceTool(), t.status(), QString::number(t.retryCount()), show(t.title()),
                              show(t.startedAt()), show(t.repoName())}),
                 expected);
    }

    void taskSummaryAllFields()
    {
        // Mixes both spellings in one object, showing that the style is settled per field and not
        // once for the whole record.
        const auto t = TaskSummary::fromJson(parsed(R"({"id": "cursor:1", "ended_at": "e", "input_tokens": 5,
            "outputTokens": 6, "git_branch": "main", "projectRoot": "/src"})"));
        QCOMPARE(t.id(), QStringLiteral("cursor:1"));
        QCOMPARE(show(t.endedAt()), QStringLiteral("e"));
        QCOMPARE(t.inputTokens(), 5);
        QCOMPARE(t.outputTokens(), 6);
        QCOMPARE(show(t.gitBranch()), QStringLiteral("main"));
        QCOMPARE(show(t.projectRoot()), QStringLiteral("/src"));
    }

    void taskRejects_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QString>("named");

        // The last argument is a fragment of the error text. Most rows give just the quoted key,
        // which leaves the rest of the wording free to change; a few pin the found and expected
        // types as well.
        auto row = [](const char *name, const char *payload, const char *named) {
            QTest::newRow(name) << QByteArray(payload) << QString::fromLatin1(named);
        };
        row("missing id", R"({"status": "DONE"})", "'id'");
        row("null id", R"({"id": null})", "'id'");
        row("numeric id", R"({"id": 5})", "'id' is an int, expected a string");
        // 2.0 is parsed as a real, and a count has to be an integer, so it is refused even though
        // its value is whole.
        row("retry count with fraction", R"({"id": "t", "retry_count": 2.0})", "'retry_count'");
        // The null input_tokens hands over to inputTokens, whose value is then type-checked. The
        // error names the key that held the bad value, not the first key tried.
        row("camel key checked when snake is null", R"({"id": "t", "input_tokens": null, "inputTokens": "5"})",
            "'inputTokens'");
        row("title not text", R"({"id": "t", "title": 1})", "'title'");
        row("timeline not a list", R"({"id": "t", "timeline": {}})", "'timeline'");
        // A fault in a list element is reported under the list's key with [] added, which
        // separates it from the row above, where the list itself has the wrong type.
        row("timeline element not an object", R"({"id": "t", "timeline": ["EDIT"]})", "'timeline[]'");
        row("event payload not an object", R"({"id": "t", "timeline": [{"payload": []}]})", "'payload'");
        row("event retry flag not a bool", R"({"id": "t", "timeline": [{"is_retry_signal": 1}]})",
            "'is_retry_signal'");
        row("event type not text", R"({"id": "t", "timeline": [{"eventType": 5}]})",
            "'eventType' is an int, expected a string");
        // Events try the camel spelling first, so a null occurredAt leads to occurred_at. The
        // valid first event shows that elements after the first are checked too.
        row("snake event time checked when camel is null",
            R"({"id": "t", "timeline": [{"summary": "s"}, {"occurredAt": null, "occurred_at": []}]})",
            "'occurred_at' is a list, expected a string");
        // The outermost value has no key of its own, so the error calls it 'task'.
        row("not an object", R"("t")", "'task'");
    }

    void taskRejects()
    {
        QFETCH(QByteArray, payload);
        QFETCH(QString, named);
        // If nothing is thrown, the error is empty and cannot contain the expected fragment, so a
        // payload accepted by mistake fails the row.
        const QString error = failureOf([&] { TaskDetail::fromJson(json::parse(payload)); });
        QVERIFY2(error.contains(named), qPrintable(error));
    }

    void taskDetailTimeline()
    {
        // The three events cover snake keys alone, both spellings together, and no keys. In the
        // second, eventType and occurredAt win over their snake forms, the reverse of the task's
        // own fields, where source_tool is tried before sourceTool.
        const auto d = TaskDetail::fromJson(parsed(R"({"id": "t", "source_tool": "CURSOR", "timeline": [
            {"event_type": "EDIT", "occurred_at": "a", "is_retry_signal": true,
             "payload": {"z": 1, "a": [1, 2], "m": null}},
            {"eventType": "TEST_FAIL", "event_type": "EDIT", "summary": "s", "occurredAt": "b", "occurred_at": "x"},
            {}
        ]})"));
        QCOMPARE(d->sourceTool(), QStringLiteral("CURSOR"));
        // The size is checked before the elements are read, because a failed QCOMPARE leaves the
        // test and so keeps the indexing below within bounds.
        QCOMPARE(d->timeline().size(), 3u);
        const auto &first = d->timeline()[0];
        QCOMPARE(first.eventType(), QStringLiteral("EDIT"));
        QCOMPARE(first.occurredAt(), QStringLiteral("a"));
        QVERIFY(first.isRetrySignal());
        // The payload keeps the manager's key order.
        QCOMPARE(QString::fromStdString(first.payload().dump()), QStringLiteral(R"({"z":1,"a":[1,2],"m":null})"));
        const auto &second = d->timeline()[1];
        QCOMPARE(second.eventType(), QStringLiteral("TEST_FAIL"));
        QCOMPARE(second.occurredAt(), QStringLiteral("b"));
        QCOMPARE(second.summary(), QStringLiteral("s"));
        const auto &third = d->timeline()[2];
        QCOMPARE(third.eventType(), QString());
        QVERIFY(!third.isRetrySignal());
        // A missing payload becomes an empty object, not null, so code reading keys from it needs
        // no null check.
        QVERIFY(third.payload().is_object() && third.payload().empty());
    }

    // What reaches a payload is what the manager wrote: its key order, its number
    // kinds, its nesting and its characters.
    void timelinePayload_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QString>("expected");

        // The payload is a QByteArray because the deep-nesting row builds its text at run time.
        // The expected text is decoded as UTF-8, since some rows hold characters outside Latin-1.
        auto row = [](const char *name, const QByteArray &payload, const char *expected) {
            QTest::newRow(name) << payload << QString::fromUtf8(expected);
        };
        row("keys in the answer's order", R"({"z": 1, "a": 2, "m": 3})", R"({"z":u1,"a":u2,"m":u3})");
        // The second "a" overwrites the value in place: the entry stays ahead of "b" but now holds
        // "x".
        row("repeated key keeps its first place and last value", R"({"a": 1, "b": 2, "a": "x"})",
            R"({"a":"x","b":u2})");
        // Integers without a minus sign are stored as unsigned, so even the largest signed value,
        // 9223372036854775807, is marked u. The minus sign is what selects the signed kind.
        row("integers stay integers", R"({"zero": 0, "neg": -5, "max": 9223372036854775807,
                                           "min": -9223372036854775808, "umax": 18446744073709551615})",
            R"({"zero":u0,"neg":i-5,"max":u9223372036854775807,"min":i-9223372036854775808,)"
            R"("umax":u18446744073709551615})");
        // Each number is one step outside its range: 18446744073709551616 is one above the
        // unsigned maximum and -9223372036854775809 one below the signed minimum. They are rounded
        // to a double instead of being refused or wrapped.
        row("integer beyond 64 bits becomes a real", R"({"n": 18446744073709551616, "m": -9223372036854775809})",
            R"({"n":f1.8446744073709552e+19,"m":f-9.223372036854776e+18})");
        // A decimal point or an exponent makes a number real even when its value is whole, so 1E2
        // is written as 100.0. Negative zero keeps its sign.
        row("fractions and exponents stay reals", R"({"a": 1.0, "b": 2.5e3, "c": -0.0, "d": 1E2, "e": 0.1})",
            R"({"a":f1.0,"b":f2500.0,"c":f-0.0,"d":f100.0,"e":f0.1})");
        row("nested objects and lists", R"({"a": {"b": [1, {"c": null, "d": []}], "e": {}}, "f": [true, "s", -1.5]})",
            R"({"a":{"b":[u1,{"c":null,"d":[]}],"e":{}},"f":[true,"s",f-1.5]})");
        row("unicode escapes and raw UTF-8", R"({"s": "caf\u00e9 \ud83d\ude00", "r": "é😀", "\u00fc": 1})",
            R"({"s":"café 😀","r":"é😀","ü":u1})");
        // (Escaped quotes inside a raw string trip moc; this one is written plainly.)
        row("escaped characters", "{\"q\": \"a\\\"b\\\\c\\nd\\u0000e\\/\"}",
            "{\"q\":\"a\\\"b\\\\c\\nd\\u0000e/\"}");
        const int depth = 1100; // past the nesting simdjson takes
        // The expected pointer refers to a temporary that lives until the end of this statement,
        // which is enough because the helper copies it into a QString. The inner number still
        // comes out as u1, so the deep path keeps number kinds too.
        row("nesting deeper than 1024 levels",
            "{\"d\": " + QByteArray(depth, '[') + "1" + QByteArray(depth, ']') + "}",
            ("{\"d\":" + QByteArray(depth, '[') + "u1" + QByteArray(depth, ']') + "}").constData());
    }

    void timelinePayload()
    {
        QFETCH(QByteArray, payload);
        QFETCH(QString, expected);
        // Wrapping the payload in a complete task answer sends it through the same parse as a real
        // one, instead of testing it as a document by itself.
        const QByteArray answer = R"({"id": "t", "timeline": [{"eventType": "EDIT", "payload": )" + payload + "}]}";
        const auto d = TaskDetail::fromJson(json::parse(answer));
        // The checked at(0) throws if the timeline came back empty, instead of reading past the
        // end.
        QCOMPARE(typed(d->timeline().at(0).payload()), expected);
    }

    // Text that is not JSON fails the whole answer with the place and the fault.
    void answerText_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("outcome"); // the task's id and event count, or a part of the error text

        // A row holds either the summary of a successful parse or part of an error, in the same
        // column. The test does not need to be told which is expected, because the two forms do
        // not resemble each other.
        auto row = [](const char *name, const QByteArray &text, const char *outcome) {
            QTest::newRow(name) << text << QString::fromUtf8(outcome);
        };
        // The three BOM bytes are skipped, so the object parses normally and gives "t, 1 events".
        row("byte-order mark before the object", "\xEF\xBB\xBF{\"id\": \"t\", \"timeline\": [{}]}", "t, 1 events");
        row("not JSON", "<html>", "FormatException: [json.exception.parse_error.101] parse error at line 1, column 1:");
        row("empty", "", "unexpected end of input");
        // The text is 45 characters long, so the error points to column 46, just past its end. The
        // payload object is already closed; the event around it is the one left open.
        row("cut short in a payload", R"({"id": "t", "timeline": [{"payload": {"a": 1})",
            "parse error at line 1, column 46: syntax error while parsing object - unexpected end of input");
        // Columns are counted from the start of the whole answer, not of the payload: the comma is
        // at column 45 and the brace found in place of a key is at 46.
        row("trailing comma in a payload", R"({"id": "t", "timeline": [{"payload": {"a": 1,}}]})",
            "parse error at line 1, column 46: syntax error while parsing object key");
        // Byte E9 is é in Latin-1 but opens a three-byte sequence in UTF-8, and the quote after it
        // is no continuation byte. The text is refused, not repaired with a replacement character.
        row("invalid UTF-8 in a payload", "{\"id\": \"t\", \"timeline\": [{\"payload\": {\"a\": \"caf\xe9\"}}]}",
            "ill-formed UTF-8 byte");
        row("lone surrogate escape", R"({"id": "t", "timeline": [{"summary": "\ud800"}]})",
            "surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF");
        row("text after the object", R"({"id": "t"} {})", "expected end of input");
        // 1e400 is beyond the range of a double, which ends near 1.8e308. It fails the answer
        // instead of becoming infinity, unlike an integer past 64 bits, which still fits a double
        // with some rounding.
        row("number too large for a double", R"({"id": "t", "timeline": [{"payload": {"n": 1e400}}]})",
            "FormatException: [json.exception.out_of_range.406] number overflow parsing '1e400'");
    }

    void answerText()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, outcome);
        QString actual;
        // Success and failure both write to the same string, so a text that parses when an error
        // is expected, or the reverse, fails the comparison below and the message shows what
        // happened.
        try {
            const auto d = TaskDetail::fromJson(json::parse(text));
            actual = d->id() + QStringLiteral(", %1 events").arg(d->timeline().size());
        } catch (const Error &e) {
            actual = e.text();
        }
        QVERIFY2(actual.contains(outcome), qPrintable(actual));
    }

    void taskListTotal_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<int>("items");

        // With neither total key present, the total is the number of items, here 3.
        QTest::newRow("no total counts items") << QByteArray(R"({"items": [{"id": "a"}, {"id": "b"}, {"id": "c"}]})")
                                               << qint64(3) << 3;
        // A total of 0 is a present value and is kept although three items follow. Treating zero
        // as missing would turn it into 3.
        QTest::newRow("zero total is kept") << QByteArray(R"({"totalCount": 0, "items": [{"id": "a"}, {"id": "b"},
                                                             {"id": "c"}]})")
                                            << qint64(0) << 3;
        QTest::newRow("snake total") << QByteArray(R"({"totalCount": null, "total_count": 240, "items": []})")
                                     << qint64(240) << 0;
        // totalCount is tried before total_count, so 7 wins over 240. The missing items key gives
        // an empty list, not an error.
        QTest::newRow("camel wins") << QByteArray(R"({"totalCount": 7, "total_count": 240})") << qint64(7) << 0;
        QTest::newRow("empty") << QByteArray("{}") << qint64(0) << 0;
    }

    void taskListTotal()
    {
        QFETCH(QByteArray, payload);
        QFETCH(qint64, total);
        QFETCH(int, items);
        const auto r = TaskListResponse::fromJson(json::parse(payload));
        QCOMPARE(r->totalCount(), total);
        QCOMPARE(int(r->items().size()), items);
    }

    void taskListRejectsItemWithoutId()
    {
        // The second item has no id, and that rejects the whole response; the bad item is not
        // skipped to return the good one.
        const QString error = failureOf([] { TaskListResponse::fromJson(parsed(R"({"items": [{"id": "a"}, {}]})")); });
        QVERIFY2(error.contains(QLatin1String("'id'")), qPrintable(error));
    }

    void formatTaskId_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("expected");
        // The rule is to take what follows the first colon and trim it. If that leaves nothing, or
        // there is no colon, the id is returned as it stands, so "abc: " keeps its trailing space.
        // Cutting at the first colon turns "a:b:c" into "b:c".
        QTest::newRow("tool prefix") << "cursor:abc123" << "abc123";
        QTest::newRow("first colon only") << "a:b:c" << "b:c";
        QTest::newRow("trailing colon") << "abc:" << "abc:";
        QTest::newRow("colon then blank") << "abc: " << "abc: ";
        QTest::newRow("no colon") << "abc" << "abc";
        QTest::newRow("trimmed rest") << "claude:  s-1 \t" << "s-1";
        QTest::newRow("leading colon") << ":x" << "x";
        QTest::newRow("empty") << "" << "";
    }

    void formatTaskId()
    {
        QFETCH(QString, id);
        QFETCH(QString, expected);
        QCOMPARE(TaskSummary::formatTaskId(id), expected);
    }

    void displayLabel_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QString>("label");
        // A title made of spaces is empty after trimming, so the label comes from formatTaskId:
        // "cursor: 42 " becomes "42". A usable title is trimmed as well, as the next row shows.
        QTest::newRow("blank title falls to id") << QByteArray(R"({"id": "cursor: 42 ", "title": "  "})") << "42";
        QTest::newRow("title trimmed") << QByteArray(R"({"id": "cursor:1", "title": " Fix login\n"})") << "Fix login";
        QTest::newRow("no title") << QByteArray(R"({"id": "abc:"})") << "abc:";
    }

    void displayLabel()
    {
        QFETCH(QByteArray, payload);
        QFETCH(QString, label);
        QCOMPARE(TaskSummary::fromJson(json::parse(payload)).displayLabel(), label);
    }

    void modificationDetail_data()
    {
        QTest::addColumn<QString>("eventType");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QString>("detail");

        // Sixty characters is the longest text shown whole. Rows add one or two letters to it to
        // land just past the limit.
        const QString sixty(60, QLatin1Char('q'));
        const QString ellipsis(QChar(0x2026));
        auto row = [](const char *name, const char *type, const QByteArray &payload, const QString &detail) {
            QTest::newRow(name) << QString::fromLatin1(type) << payload << detail;
        };
        row("edit note", "EDIT", R"({"note": "Renamed x", "file": "a.ts"})", "Renamed x");
        // An empty note is passed over in favour of file, but an empty file in the next row still
        // counts as present and gives "Modified " with nothing after it. Null, unlike empty text,
        // counts as missing for file.
        row("edit empty note uses file", "EDIT", R"({"note": "", "file": "a.ts"})", "Modified a.ts");
        row("edit empty file", "EDIT", R"({"file": "", "search": "x"})", "Modified ");
        row("edit search", "EDIT", R"({"search": "x"})", "Edit: x");
        row("edit nothing", "EDIT", "{}", "Code edit");
        row("edit null file", "EDIT", R"({"file": null})", "Code edit");
        // 61 characters are cut to the first 60 plus a single ellipsis character.
        row("edit long search", "EDIT", "{\"search\": \"" + (sixty + "r").toUtf8() + "\"}",
            "Edit: " + sixty + ellipsis);
        // The test name has 62 characters and is shown in full, because the shortening applied to
        // searches and queries is not applied here.
        row("test name whole", "TEST_FAIL", "{\"test\": \"" + (sixty + "rr").toUtf8() + "\"}",
            "Test failed: " + sixty + "rr");
        row("test error", "TEST_FAIL", R"({"error": "boom"})", "Test error: boom");
        row("test nothing", "TEST_FAIL", "{}", "Test failure");
        row("diff note", "DIFF_REJECTED", R"({"note": "n", "error": "e"})", "n");
        row("diff error", "DIFF_REJECTED", R"({"note": "", "error": "e"})", "Rejected: e");
        row("diff nothing", "DIFF_REJECTED", "{}", "Diff rejected");
        row("compaction", "COMPACTION", R"({"summary": "kept 3 files"})", "Context compacted: kept 3 files");
        row("compaction nothing", "COMPACTION", "{}", "Context compaction");
        // Once a model is given, a missing or null count is shown as "?" and the line is still
        // produced. Without a model the fixed text is used, even when a count is present.
        row("tokens missing output", "TOKEN_USAGE", R"({"model": "m", "inputTokens": 1200})", "m: 1200 in / ? out");
        row("tokens both", "TOKEN_USAGE", R"({"model": "m", "inputTokens": 1, "outputTokens": null})",
            "m: 1 in / ? out");
        row("tokens no model", "TOKEN_USAGE", R"({"inputTokens": 1})", "Token usage");
        row("subagent", "SUBAGENT", R"({"name": "reviewer"})", "Subagent: reviewer");
        row("subagent nothing", "SUBAGENT", "{}", "Subagent task");
        // One known count is enough for the detailed line, with "?" for the other. If both are
        // null or missing, the general text is used.
        row("tools commands only", "TOOL_USAGE", R"({"runCommands": 3})", "Ran 3 commands, read ? files");
        row("tools files only", "TOOL_USAGE", R"({"runCommands": null, "readFiles": 2})",
            "Ran ? commands, read 2 files");
        row("tools nothing", "TOOL_USAGE", R"({"runCommands": null})", "Tool usage");
        row("query of 60 whole", "SESSION_START", "{\"initialQuery\": \"" + sixty.toUtf8() + "\"}", "Query: " + sixty);
        row("query of 61 cut", "SESSION_START", "{\"initialQuery\": \"" + (sixty + "z").toUtf8() + "\"}",
            "Query: " + sixty + ellipsis);
        row("session nothing", "SESSION_START", "{}", "Session started");
        // Types without their own description show the event's summary, and a note in the payload
        // is ignored. Matching is exact, so "edit" in the next row takes this path too.
        row("unknown type gives summary", "HEARTBEAT", R"({"note": "n"})", "the summary");
        row("type is case-sensitive", "edit", R"({"note": "n"})", "the summary");
        // Payloads are free-form: a non-text value is shown in its text form.
        row("non-text value shown as text", "SUBAGENT", R"({"name": 7})", "Subagent: 7");
    }

    void modificationDetail()
    {
        QFETCH(QString, eventType);
        QFETCH(QByteArray, payload);
        QFETCH(QString, detail);
        // Building the event as Json avoids quoting the type and payload by hand. The summary is
        // the same in every row, so a result of "the summary" shows that the fallback was reached.
        Json event = Json::object();
        event["eventType"] = eventType.toStdString();
        event["summary"] = "the summary";
        event["payload"] = json::parse(payload);
        QCOMPARE(TaskTimelineEvent::fromJson(event).modificationDetail(), detail);
    }

    void shorteningDoesNotSplitACharacter()
    {
        // 59 letters and an emoji (two UTF-16 units) straddle the cut.
        const QString query = QString(59, QLatin1Char('a')) + QStringLiteral("\U0001F600") + QStringLiteral("tail");
        // A braced list of pairs whose first elements are strings becomes a Json object. The
        // double braces around initialQuery matter: a single pair of braces would make a
        // two-element list instead of an object.
        Json event = {{"eventType", "SESSION_START"}, {"payload", {{"initialQuery", query.toStdString()}}}};
        const QString detail = TaskTimelineEvent::fromJson(event).modificationDetail();
        // The emoji takes units 60 and 61, so a cut after 60 units would keep half of its
        // surrogate pair. The cut moves back to 59, leaving the letters and the ellipsis.
        QCOMPARE(detail, QStringLiteral("Query: ") + QString(59, QLatin1Char('a')) + QChar(0x2026));
    }

    // ---- agents, MCP, collectors, health ----------------------------------------

    void agent_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QString>("error");

        // An empty error means the payload has to be accepted; other values are a fragment of the
        // expected error.
        auto row = [](const char *name, const char *payload, const char *error) {
            QTest::newRow(name) << QByteArray(payload) << QString::fromLatin1(error);
        };
        row("minimal", R"({"id": "a", "name": "n"})", "");
        row("full", R"({"id": "a", "name": "n", "developer_email": "e", "osUsername": "u", "display_name": null,
                        "installed_collectors": "CURSOR,WARP", "last_heartbeat_at": "t", "createdAt": "c",
                        "hostname": "h"})",
            "");
        // developer_email already supplies a value, so the number under developerEmail is not
        // type-checked. In the next row the first key is null, the second is consulted, and the
        // same number is an error.
        row("second key of a pair not looked at", R"({"id": "a", "name": "n", "developer_email": "e",
                                                       "developerEmail": 5})",
            "");
        row("second key checked when first is null", R"({"id": "a", "name": "n", "developer_email": null,
                                                          "developerEmail": 5})",
            "'developerEmail'");
        row("missing name", R"({"id": "a"})", "'name'");
        row("null id", R"({"id": null, "name": "n"})", "'id'");
        // The collectors arrive as one comma-separated string, so a real list is refused even
        // though its elements are text.
        row("collectors as list", R"({"id": "a", "name": "n", "installed_collectors": ["CURSOR"]})",
            "'installed_collectors'");
        row("hostname not text", R"({"id": "a", "name": "n", "hostname": false})", "'hostname'");
    }

    void agent()
    {
        QFETCH(QByteArray, payload);
        QFETCH(QString, error);
        const QString actual = failureOf([&] { Agent::fromJson(json::parse(payload)); });
        // The accepted case needs an exact comparison, because every string contains the empty
        // string and the contains check would pass whatever the error was.
        if (error.isEmpty())
            QCOMPARE(actual, QString());
        else
            QVERIFY2(actual.contains(error), qPrintable(actual));
    }

    void mcpConfig_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QStringList>("expected"); // endpointHint, command, configJson, transport
        QTest::addColumn<QStringList>("args");

        // With no keys the text fields are empty and the argument list has no entries, while
        // transport alone has a non-empty default, "stdio".
        QTest::newRow("empty") << QByteArray("{}") << QStringList{"", "", "", "stdio"} << QStringList{};
        // (Escaped quotes inside a raw string trip moc; this one is written plainly.)
        QTest::newRow("full") << QByteArray("{\"endpointHint\": \"stdio: velmora-lite mcp\", \"command\": \"velmora-lite\", "
                                            "\"args\": [\"mcp\", 3, null], \"configJson\": \"{\\\"mcpServers\\\":{}}\", "
                                            "\"transport\": \"http\"}")
                              << QStringList{"stdio: velmora-lite mcp", "velmora-lite", R"({"mcpServers":{}})", "http"}
                              << QStringList{"mcp", "3", "null"};
        // A null in place of the whole args list means an empty list, unlike a null inside it,
        // which becomes the text "null".
        QTest::newRow("null transport") << QByteArray(R"({"transport": null, "args": null})")
                                        << QStringList{"", "", "", "stdio"} << QStringList{};
    }

    void mcpConfig()
    {
        QFETCH(QByteArray, payload);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, args);
        const auto c = McpConfig::fromJson(json::parse(payload));
        QCOMPARE((QStringList{c->endpointHint(), c->command(), c->configJson(), c->transport()}), expected);
        QCOMPARE(c->args(), args);
    }

    void mcpConfigRejects()
    {
        // Conversion to text applies to the elements of args, not to args itself: a bare string is
        // not treated as a list of one.
        QVERIFY(failureOf([] { McpConfig::fromJson(parsed(R"({"args": "mcp"})")); }).contains("'args'"));
        QVERIFY(failureOf([] { McpConfig::fromJson(parsed(R"({"command": ["x"]})")); }).contains("'command'"));
    }

    void collectorConfigs_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QStringList>("expected"); // key=filePattern|format in order

        // A collector whose value is not an object is kept with default settings instead of being
        // dropped or failing the answer, so "AIDER": 5 gives *.jsonl and jsonl. Missing fields
        // inside an object are filled one by one, so CURSOR keeps its own pattern.
        QTest::newRow("object, then non-object")
            << QByteArray(R"({"CURSOR": {"filePattern": "*.json"}, "AIDER": 5})")
            << QStringList{"CURSOR=*.json|jsonl", "AIDER=*.jsonl|jsonl"};
        // WARP comes before CLINE, so an alphabetical container would fail this row.
        QTest::newRow("answer order kept")
            << QByteArray(R"({"WARP": {"format": "plaintext"}, "CLINE": null, "CURSOR": [], "X": "y"})")
            << QStringList{"WARP=*.jsonl|plaintext", "CLINE=*.jsonl|jsonl", "CURSOR=*.jsonl|jsonl",
                           "X=*.jsonl|jsonl"};
        QTest::newRow("nulls take defaults") << QByteArray(R"({"AIDER": {"filePattern": null, "format": null}})")
                                             << QStringList{"AIDER=*.jsonl|jsonl"};
        QTest::newRow("empty") << QByteArray("{}") << QStringList{};
    }

    void collectorConfigs()
    {
        QFETCH(QByteArray, payload);
        QFETCH(QStringList, expected);
        QStringList actual;
        for (const auto &[key, config] : collectorConfigsFromJson(json::parse(payload)))
            actual << key + QLatin1Char('=') + config.filePattern() + QLatin1Char('|') + config.format();
        QCOMPARE(actual, expected);
    }

    void collectorConfigRejectsWrongFieldType()
    {
        // Leniency ends at the collector's value: once that is an object, a field of the wrong
        // type raises an error instead of taking the default.
        const QString error =
            failureOf([] { collectorConfigsFromJson(parsed(R"({"CURSOR": {"filePattern": 5}})")); });
        QVERIFY2(error.contains("'filePattern'"), qPrintable(error));
    }

    void collectorConfigsToJsonKeepsOrder()
    {
        // WARP is placed before CURSOR so that sorting the keys would be noticed. The
        // default-built config is written out with both of its values, so defaults are not left
        // out of the result.
        const CollectorConfigs configs{{"WARP", CollectorConfig("*.log", "plaintext")}, {"CURSOR", CollectorConfig()}};
        QCOMPARE(QString::fromStdString(collectorConfigsToJson(configs).dump()),
                 QStringLiteral(R"({"WARP":{"filePattern":"*.log","format":"plaintext"},)"
                                R"("CURSOR":{"filePattern":"*.jsonl","format":"jsonl"}})"));
    }

    void health_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("error");

        QTest::newRow("ok") << QByteArray(R"({"status": "ok", "service": "velmora-lite", "collectors": true})")
                            << "ok" << true << "";
        QTest::newRow("absent") << QByteArray("{}") << "unknown" << false << "";
        QTest::newRow("null") << QByteArray(R"({"status": null})") << "unknown" << false << "";
        // The status text is kept as sent, but isOk matches "ok" exactly, so "OK" is not healthy.
        QTest::newRow("other status") << QByteArray(R"({"status": "OK"})") << "OK" << false << "";
        // In rows that expect an error, the status and ok columns are placeholders that do not get
        // compared.
        QTest::newRow("status not text") << QByteArray(R"({"status": 1})") << "" << false << "'status'";
        QTest::newRow("service not text") << QByteArray(R"({"status": "ok", "service": 1})") << "" << false
                                          << "'service'";
        QTest::newRow("collectors not bool") << QByteArray(R"({"status": "ok", "collectors": "yes"})") << "" << false
                                             << "'collectors'";
    }

    void health()
    {
        QFETCH(QByteArray, payload);
        QFETCH(QString, status);
        QFETCH(bool, ok);
        QFETCH(QString, error);
        try {
            const auto h = HealthStatus::fromJson(json::parse(payload));
            // Reaching this point with an expected error means a bad payload was accepted, so the
            // row has to fail here before any field is compared.
            QVERIFY2(error.isEmpty(), "parse succeeded");
            QCOMPARE(h.status(), status);
            QCOMPARE(h.isOk(), ok);
        } catch (const JsonTypeError &e) {
            // The check for an empty expectation comes first because contains("") is true for any
            // text, which would let an unexpected error pass.
            QVERIFY2(!error.isEmpty() && e.text().contains(error), qPrintable(e.text()));
        }
    }
};

// Runs the tests with a core application and no GUI, so no display is needed. The moc output is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestTaskRecords)
#include "test_task_records.moc"
