#include "screens/dashboard_figures.h"

#include "theme/app_theme.h"
#include "widgets/formatters.h"

#include <algorithm>
#include <array>

namespace velmora::ui {

namespace {

constexpr std::array kRanges{DashboardRange::all, DashboardRange::h24, DashboardRange::d7, DashboardRange::d30};

// 1-based position of the first element whose key equals `value`, else 0.
template <class List, class Key>
int positionOf(const std::optional<QString> &value, const List &list, Key key)
{
    if (!value) return 0;
    const auto it = std::find_if(list.begin(), list.end(), [&](const auto &e) { return key(e) == *value; });
    return it == list.end() ? 0 : int(it - list.begin()) + 1;
}

const QString &itself(const QString &s) { return s; }
const QString &agentId(const AgentRef &a) { return a.id(); }

// The clamped step from `position` (0 = "(any)") over a list of `size` values.
int steppedPosition(int position, int delta, int size) { return std::clamp(position + delta, 0, size); }

double ratio(double amount, double count) { return count < 1 ? 0.0 : amount / count; }

} // namespace

QString rangeText(DashboardRange range)
{
    switch (range) {
    case DashboardRange::all: return QStringLiteral("all");
    case DashboardRange::h24: return QStringLiteral("24h");
    case DashboardRange::d7: return QStringLiteral("7d");
    case DashboardRange::d30: return QStringLiteral("30d");
    }
    return {};
}

QString deltaCaptionFor(DashboardRange range)
{
    return range == DashboardRange::all ? QString() : QStringLiteral("vs prev ") + rangeText(range);
}

int toolIndex(const DashboardFilters &filters, const QStringList &availableTools)
{
    return positionOf(filters.sourceTool(), availableTools, itself);
}

int modelIndex(const DashboardFilters &filters, const QStringList &availableModels)
{
    return positionOf(filters.model(), availableModels, itself);
}

int agentIndex(const DashboardFilters &filters, const std::vector<AgentRef> &availableAgents)
{
    return positionOf(filters.agentId(), availableAgents, agentId);
}

DashboardFiltersPtr cycledRange(const DashboardFilters &filters, int delta)
{
    const auto at = std::find(kRanges.begin(), kRanges.end(), filters.range()) - kRanges.begin();
    const auto next = (at + delta + int(kRanges.size())) % int(kRanges.size());
    return filters.copyWith({.range = kRanges[std::size_t(next)]});
}

DashboardFiltersPtr cycledTool(const DashboardFilters &filters, const QStringList &availableTools, int delta)
{
    const int n = steppedPosition(toolIndex(filters, availableTools), delta, int(availableTools.size()));
    if (n == 0) return filters.copyWith({.clearSourceTool = true});
    return filters.copyWith({.sourceTool = availableTools.at(n - 1)});
}

DashboardFiltersPtr cycledModel(const DashboardFilters &filters, const QStringList &availableModels, int delta)
{
    const int n = steppedPosition(modelIndex(filters, availableModels), delta, int(availableModels.size()));
    if (n == 0) return filters.copyWith({.clearModel = true});
    return filters.copyWith({.model = availableModels.at(n - 1)});
}

DashboardFiltersPtr cycledAgent(const DashboardFilters &filters, const std::vector<AgentRef> &availableAgents,
                                int delta)
{
    const int n = steppedPosition(agentIndex(filters, availableAgents), delta, int(availableAgents.size()));
    if (n == 0) return filters.copyWith({.clearAgentId = true});
    return filters.copyWith({.agentId = availableAgents.at(std::size_t(n - 1)).id()});
}

FilterLabels filterLabels(const DashboardFilters &filters, const AgenticDashboard &dashboard)
{
    const QString any = QStringLiteral("(any)");
    const int tool = toolIndex(filters, dashboard.availableTools());
    const int model = modelIndex(filters, dashboard.availableModels());
    const int agent = agentIndex(filters, dashboard.availableAgents());
    return {
        QStringLiteral("Range: ") + rangeText(filters.range()),
        QStringLiteral("Tool: ") + (tool == 0 ? any : dashboard.availableTools().at(tool - 1)),
        QStringLiteral("Model: ") + (model == 0 ? any : dashboard.availableModels().at(model - 1)),
        QStringLiteral("Agent: ") + (agent == 0 ? any : dashboard.availableAgents().at(std::size_t(agent - 1)).name()),
    };
}

DashboardFigures DashboardFigures::of(const AgenticDashboard &d, const DashboardFilters &filters)
{
    DashboardFigures f;
    f.comparing = filters.range() != DashboardRange::all;
    f.deltaCaption = deltaCaptionFor(filters.range());
    f.costPerTask = ratio(d.estimatedCostUsd(), double(d.taskCount()));
    f.prevCostPerTask = ratio(d.prevEstimatedCostUsd(), double(d.prevTaskCount()));
    f.costPerMillion = ratio(d.estimatedCostUsd(), double(d.inputTokens() + d.outputTokens())) * 1'000'000;
    f.prevCostPerMillion =
        ratio(d.prevEstimatedCostUsd(), double(d.prevInputTokens() + d.prevOutputTokens())) * 1'000'000;
    for (const ModelStat &m : d.byModel())
        if (!f.topModel || m.estimatedCostUsd() > f.topModel->estimatedCostUsd()) f.topModel = &m;
    if (!d.byTool().empty()) {
        const auto byCount = [](const ToolStat &a, const ToolStat &b) { return a.count() < b.count(); };
        f.maxToolCount = std::max_element(d.byTool().begin(), d.byTool().end(), byCount)->count();
    }
    return f;
}

QString topModelText(const ModelStat *topModel)
{
    if (!topModel || !(topModel->estimatedCostUsd() > 0)) return QStringLiteral("—");
    return fmtUsd(topModel->estimatedCostUsd()) + QLatin1Char('\n') + topModel->model();
}

QColor budgetColor(double usedFraction)
{
    if (usedFraction >= 1.0) return AppTheme::danger;
    if (usedFraction >= 0.7) return AppTheme::warning;
    return AppTheme::success;
}

QString percentText(double fraction, int decimals) { return fixedDecimals(fraction * 100, decimals) + u'%'; }

} // namespace velmora::ui
