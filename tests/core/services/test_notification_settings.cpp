// Notification settings: the strict JSON form, and what the settings cell
// holds for every kind of stored text (including none, and broken ones).

#include "models/notification_settings.h"
#include "providers/notification_settings_provider.h"

#include <QTest>

#include <stdexcept>

using namespace velmora;

namespace {

// Both the rows that store text and the check that reads it back use this key, so they follow
// whatever key the notifier declares.
const QString kKey = QString::fromLatin1(NotificationSettingsNotifier::kPreferencesKey);

// Flattens the four settings into one string, so that a single comparison covers them all. The
// booleans print as 1 or 0 and the threshold in Qt's short number form, so 50.0 gives "50" and
// 12.5 stays "12.5". Expected strings must keep this field order: stale agent, budget, retry
// spike, threshold.
QString show(const NotificationSettings &s)
{
    return QStringLiteral("%1 %2 %3 %4")
        .arg(s.staleAgentEnabled())
        .arg(s.budgetEnabled())
        .arg(s.retrySpikeEnabled())
        .arg(s.retrySpikeThresholdPct());
}

// The untouched settings as show() prints them: stale agent and budget alerts on, retry spike off,
// threshold 50.
const QString kDefaults = QStringLiteral("1 1 0 50");

// A store whose every read fails, as a broken settings backend would.
class FailingStore : public PreferencesStore {
public:
    // Throws instead of returning an empty optional, so the notifier meets an exception and not
    // merely a missing key.
    std::optional<QString> value(const QString &) const override { throw std::runtime_error("store unavailable"); }
    void setValue(const QString &, const QString &) override {}
    void remove(const QString &) override {}
};

} // namespace

class TestNotificationSettings : public QObject {
    Q_OBJECT

private slots:
    void fromJson_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected"); // empty: a type error

        QTest::newRow("empty object") << "{}" << kDefaults;
        // An explicit null counts like a missing key, so the field takes its default and no type
        // error is raised.
        QTest::newRow("all null") << R"({"staleAgentEnabled":null,"budgetEnabled":null,"retrySpikeEnabled":null,)"
                                     R"("retrySpikeThresholdPct":null})"
                                  << kDefaults;
        QTest::newRow("only retry spike on") << R"({"retrySpikeEnabled":true})" << "1 1 1 50";
        QTest::newRow("all set") << R"({"staleAgentEnabled":false,"budgetEnabled":false,"retrySpikeEnabled":true,)"
                                    R"("retrySpikeThresholdPct":12.5})"
                                 << "0 0 1 12.5";
        // A JSON integer is accepted for the real-valued threshold; the strictness is about kinds
        // of value, not about how a number is spelled.
        QTest::newRow("integer threshold") << R"({"retrySpikeThresholdPct":75})" << "1 1 0 75";
        QTest::newRow("exponent threshold") << R"({"retrySpikeThresholdPct":1e1})" << "1 1 0 10";
        QTest::newRow("unknown keys ignored") << R"({"sound":"ping"})" << kDefaults;
        // From here on nothing is coerced: text and numbers do not pass for booleans, nor text and
        // booleans for the threshold.
        QTest::newRow("bool as text") << R"({"budgetEnabled":"true"})" << "";
        QTest::newRow("bool as number") << R"({"staleAgentEnabled":1})" << "";
        QTest::newRow("threshold as text") << R"({"retrySpikeThresholdPct":"50"})" << "";
        QTest::newRow("threshold as bool") << R"({"retrySpikeThresholdPct":true})" << "";
        // This is well-formed JSON, so parsing succeeds and the error has to come from fromJson
        // meeting an array.
        QTest::newRow("not an object") << "[true]" << "";
    }
    void fromJson()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        // Parsing stands outside the exception check, so a row with malformed text would fail here
        // instead of counting as a type error. Malformed text belongs in the notifier rows below.
        const auto json = json::parse(text.toUtf8());
        // An empty string can mark an error because show() puts spaces between its fields and so
        // never returns one.
        if (expected.isEmpty()) {
            QVERIFY_THROWS_EXCEPTION(JsonTypeError, NotificationSettings::fromJson(json));
            return;
        }
        QCOMPARE(show(NotificationSettings::fromJson(json)), expected);
    }

    void toJsonKeepsKeysAndTypes_data()
    {
        QTest::addColumn<double>("threshold");
        QTest::addColumn<QString>("expected");
        // The comparison is on the dumped text, so it pins key order and number form as well: 75.0
        // must not be written as 75.
        QTest::newRow("whole threshold stays a real")
            << 75.0
            << R"({"staleAgentEnabled":false,"budgetEnabled":true,"retrySpikeEnabled":true,"retrySpikeThresholdPct":75.0})";
        QTest::newRow("fractional threshold")
            << 12.5
            << R"({"staleAgentEnabled":false,"budgetEnabled":true,"retrySpikeEnabled":true,"retrySpikeThresholdPct":12.5})";
    }
    void toJsonKeepsKeysAndTypes()
    {
        QFETCH(double, threshold);
        QFETCH(QString, expected);
        const NotificationSettings settings(false, true, true, threshold);
        QCOMPARE(QString::fromStdString(settings.toJson().dump()), expected);
        // Reading the written form back must give an equal object, which ties toJson and fromJson
        // to the same keys and types.
        QCOMPARE(NotificationSettings::fromJson(settings.toJson()), settings);
    }

    // One bad value anywhere means none of the stored values is trusted.
    void notifierLoadsOrKeepsDefaults_data()
    {
        // The optional keeps "no key in the store" apart from "an empty string is stored"; both
        // have a row.
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<QString>("expected");
        QTest::newRow("nothing stored") << std::optional<QString>() << kDefaults;
        QTest::newRow("only retry spike") << std::optional<QString>(R"({"retrySpikeEnabled":true})") << "1 1 1 50";
        QTest::newRow("integer threshold") << std::optional<QString>(R"({"retrySpikeThresholdPct":75})") << "1 1 0 75";
        QTest::newRow("full record")
            << std::optional<QString>(R"({"staleAgentEnabled":false,"budgetEnabled":false,"retrySpikeEnabled":true,)"
                                      R"("retrySpikeThresholdPct":30})")
            << "0 0 1 30";
        QTest::newRow("array") << std::optional<QString>("[1,2]") << kDefaults;
        // The valid false and true are dropped along with the bad "no": the result is "1 1 0 50",
        // not a mix such as "0 1 1 50".
        QTest::newRow("wrong type beside good values")
            << std::optional<QString>(R"({"staleAgentEnabled":false,"budgetEnabled":"no","retrySpikeEnabled":true})")
            << kDefaults;
        QTest::newRow("not JSON") << std::optional<QString>("{staleAgentEnabled: false") << kDefaults;
        QTest::newRow("empty text") << std::optional<QString>("") << kDefaults;
        // Unlike a null field, a null in place of the whole object is no record at all, yet it
        // ends in the same defaults.
        QTest::newRow("JSON null") << std::optional<QString>("null") << kDefaults;
    }
    void notifierLoadsOrKeepsDefaults()
    {
        QFETCH(std::optional<QString>, stored);
        QFETCH(QString, expected);
        auto store = std::make_shared<InMemoryPreferencesStore>();
        // With an empty optional the key is never set, so the final comparison also proves that
        // loading does not create it.
        if (stored) store->setValue(kKey, *stored);
        platform().preferences = store;

        // The scope is made after the store is installed, and a new one for each row, so no
        // settings cell loaded from an earlier store is reused.
        state::Scope scope;
        QCOMPARE(show(*scope.read(notificationSettingsProvider)), expected);
        // Reading never writes the key back.
        QCOMPARE(store->value(kKey), stored);
    }

    void notifierWithoutWorkingStore_data()
    {
        QTest::addColumn<PreferencesStorePtr>("store");
        // A null pointer stands for a platform where no preferences store was set up at all.
        QTest::newRow("no store registered") << PreferencesStorePtr();
        QTest::newRow("store raises") << PreferencesStorePtr(std::make_shared<FailingStore>());
    }
    void notifierWithoutWorkingStore()
    {
        QFETCH(PreferencesStorePtr, store);
        platform().preferences = store;
        state::Scope scope;
        QCOMPARE(show(*scope.read(notificationSettingsProvider)), kDefaults);
    }

    // platform() is shared by the whole process, and Qt Test calls this after each data row, so no
    // store leaks into the next one.
    void cleanup() { platform().preferences.reset(); }
};

// Runs with a core application and no GUI, so no display is needed. The moc file is included below
// because the Q_OBJECT class lives in this source file.
QTEST_GUILESS_MAIN(TestNotificationSettings)
#include "test_notification_settings.moc"
