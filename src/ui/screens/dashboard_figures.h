#pragma once
// The dashboard's rules that need no widget: the filter chips' positions and
// their cycling, and the figures derived from one payload under one selection.

#include "models/dashboard.h"

#include <QColor>
#include <QString>

#include <cstdint>

namespace velmora::ui {

// "all", "24h", "7d", "30d".
QString rangeText(DashboardRange range);
// "vs prev 24h" and so on; empty for `all`, where nothing is compared.
QString deltaCaptionFor(DashboardRange range);

// Where the selection's value sits in the offered list, counted from 1; 0 for
// "(any)" and for a value the list no longer offers.
int toolIndex(const DashboardFilters &filters, const QStringList &availableTools);
int modelIndex(const DashboardFilters &filters, const QStringList &availableModels);
int agentIndex(const DashboardFilters &filters, const std::vector<AgentRef> &availableAgents);

// The selection one step (`delta` −1 or +1) further. The range wraps around;
// tool, model and agent stop at "(any)" and at the last offered value.
DashboardFiltersPtr cycledRange(const DashboardFilters &filters, int delta);
DashboardFiltersPtr cycledTool(const DashboardFilters &filters, const QStringList &availableTools, int delta);
DashboardFiltersPtr cycledModel(const DashboardFilters &filters, const QStringList &availableModels, int delta);
DashboardFiltersPtr cycledAgent(const DashboardFilters &filters, const std::vector<AgentRef> &availableAgents,
                                int delta);

// The four chip labels.
struct FilterLabels {
    QString range;
    QString tool;
    QString model;
    QString agent;
};
FilterLabels filterLabels(const DashboardFilters &filters, const AgenticDashboard &dashboard);

// Values the panels show that the payload does not carry as such.
struct DashboardFigures {
    bool comparing = false;
    QString deltaCaption;
    double costPerTask = 0;
    double prevCostPerTask = 0;
    double costPerMillion = 0;
    double prevCostPerMillion = 0;
    const ModelStat *topModel = nullptr; // points into the payload
    std::int64_t maxToolCount = 1;

    static DashboardFigures of(const AgenticDashboard &dashboard, const DashboardFilters &filters);
};

// The "Top model" card's text: the cost, a line break and the name; "—" when
// no model cost anything.
QString topModelText(const ModelStat *topModel);

// Green below 70 % of the budget, orange from 70 %, red from 100 %.
QColor budgetColor(double usedFraction);

// "42.5%" for 0.425.
QString percentText(double fraction, int decimals);

} // namespace velmora::ui
