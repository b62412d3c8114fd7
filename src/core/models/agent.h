#pragma once
// A registered agent. The application only counts agents, so nothing is kept,
// but the answer is still checked: a wrongly typed field fails the parse.

#include "models/json_read.h"

namespace velmora {

class Agent {
public:
    static Agent fromJson(const json::Json &object);

private:
    Agent() = default;
};

} // namespace velmora
