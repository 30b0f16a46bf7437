// The survey as aligned text for people and as JSON for scripts.
#pragma once

#include <ostream>

#include "survey.h"

namespace ztdevinfo {

void RenderText(const Survey& survey, const ZtdevApi& api, std::ostream& out);
void RenderJson(const Survey& survey, const ZtdevApi& api, std::ostream& out);

}  // namespace ztdevinfo
