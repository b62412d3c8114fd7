#pragma once
// Display name, picture and colour of each AI coding tool, keyed by the
// manager's source key ("CLAUDE_CODE").

#include <QColor>
#include <QString>

namespace velmora::ui {

struct ToolBrand {
    QString displayName;
    QString iconAsset;    // "assets/icons/cursor.png", empty when none
    QColor color;
    QString fallbackIcon; // Material glyph name

    // Upper case; "CLAUDE" is taken as "CLAUDE_CODE".
    static QString normalizeTool(const QString &tool);
    // The brand of the tool, or the generic "Tool" entry.
    static const ToolBrand &forTool(const QString &tool);
    static QColor colorFor(const QString &tool) { return forTool(tool).color; }
};

} // namespace velmora::ui
