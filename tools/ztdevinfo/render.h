// The survey as aligned text for people and as JSON for scripts.
#pragma once

#include <ostream>
#include <string>

#include "survey.h"

namespace ztdevinfo {

void RenderText(const Survey& survey, const ZtdevApi& api, std::ostream& out);
void RenderJson(const Survey& survey, const ZtdevApi& api, std::ostream& out);

// The version, and the usage text when it is not empty, as one JSON document (--json with
// --version or --help).
void RenderJsonAbout(const std::string& usage, std::ostream& out);

// An outcome that ends the program before any survey (a wrong command line, no library), as
// the one JSON document that --json promises: {"error": message, "exitStatus": status}.
void RenderJsonError(const std::string& message, int exitStatus, std::ostream& out);

}  // namespace ztdevinfo
