#pragma once
// What the settings page's fields hold, and how its actions read them: the
// configuration a save publishes, the collector settings it sends, the budget
// text, and the data directory a reset empties. Pure functions, no widgets.

#include "models/app_config.h"
#include "models/collector_config.h"
#include "paths/path_utils.h"

#include <QString>

#include <array>
#include <optional>

namespace velmora::ui {

inline constexpr std::size_t kToolCount = kCollectorTools.size();

struct SettingsForm {
    QString host;
    QString port;
    QString adminToken;
    QString managerPath;
    QString dataDir;
    bool useTls = false;
    bool autoStart = true;
    std::array<QString, kToolCount> watchPaths;   // in kCollectorTools order
    std::array<QString, kToolCount> filePatterns; // as typed; sent trimmed, empty stays empty
    std::array<QString, kToolCount> formats;      // as stored by the manager, unknown ones kept
};

// `current` with the form's fields. A port that is no integer, a blank host
// and a blank token keep what `current` has; the other texts are trimmed and
// an empty one stays empty.
AppConfigPtr configFromForm(const AppConfig &current, const SettingsForm &form);

// One entry per tool, keyed by its source key, in tool order.
CollectorConfigs collectorConfigsFromForm(const SettingsForm &form);

// The manager's entry for the tool at `index`, or the default when it has none.
CollectorConfig collectorConfigFor(const CollectorConfigs &configs, std::size_t index);

// The collector formats offered, as the chooser names them.
struct FormatChoice {
    QString label;  // "jsonl", "log"
    QString stored; // "jsonl", "plaintext"
};
const std::array<FormatChoice, 2> &formatChoices();
// The chooser's label for a stored format; a format it does not offer shows as itself.
QString formatLabel(const QString &stored);

// The budget text: empty means no budget; otherwise a decimal number with an
// optional sign, fraction and exponent. Nothing when the text is not such a
// finite number (the outer optional), else the budget or no budget.
std::optional<std::optional<double>> parseBudget(const QString &text);
// The field's text for a budget: two decimals ("25.00"), empty for none.
QString budgetText(std::optional<double> budget);

// Where a reset deletes the database: the data directory, else "data" inside
// the manager path (a relative "data" when both are empty).
QString resetDataDir(const AppConfig &config, paths::PathStyle style = paths::hostStyle());

} // namespace velmora::ui
