#include "store/task_filter.h"

namespace velmora::manager {

std::string filterSql(const TaskFilters &f, ModelTest modelTest)
{
    std::string sql;
    if (f.sourceTool) sql += " AND t.source_tool = :tool";
    if (f.agentId) sql += " AND t.agent_id = :agent";
    if (f.model)
        sql += modelTest == ModelTest::List
            ? " AND t.pk IN (SELECT task_pk FROM task_models WHERE model = :model)"
            : " AND EXISTS (SELECT 1 FROM task_models m WHERE m.task_pk = t.pk AND m.model = :model)";
    return sql;
}

void bindFilters(Statement &st, const TaskFilters &f, EpochMs now)
{
    if (f.sourceTool) st.bindName(":tool", *f.sourceTool);
    if (f.agentId) st.bindName(":agent", *f.agentId);
    if (f.model) st.bindName(":model", *f.model);
    st.bindName(":activeSince", now - kActiveWindowMs);
}

} // namespace velmora::manager
