// What the caller is shown about his request before the batch goes.
#pragma once

#include <string>
#include <vector>

#include "host/requests/request_plan.h"

namespace doorhost {

// One line for each line of the request, then the totals; no line ends.
std::vector<std::string> DescribePlan(const RequestPlan& plan);

// "Send 3 files (1.2 MB)? [Y/n]"
std::string SendQuestion(const RequestPlan& plan);

}  // namespace doorhost
