// The shown notifications that can still be clicked, and their file.
#pragma once

#include "shell/routes.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace tovra {

struct PendingClick {
    Route target;
    std::string id; // 16 ASCII letters or digits
    uint64_t at = 0; // Unix seconds
};

struct ClickMap {
    std::deque<PendingClick> pending; // oldest first
    std::vector<std::string> evicted; // dropped by pruning, still to be removed
};

} // namespace tovra
