#pragma once
// The text form of a failure, as every screen shows it.

#include <QString>

#include <exception>

namespace velmora::ui {

// what() of the error (our errors carry their full text form); "Unknown error"
// for anything that is not a std::exception; empty for no error.
QString errorText(const std::exception_ptr &error);

} // namespace velmora::ui
