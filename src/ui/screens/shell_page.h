#pragma once
// What a page may want from the shell beyond being shown: the open task.

#include <QString>

#include <optional>

namespace velmora::ui {

class ShellPage {
public:
    virtual ~ShellPage() = default;
    virtual void setOpenTask(const std::optional<QString> &taskId) { (void)taskId; }
};

} // namespace velmora::ui
