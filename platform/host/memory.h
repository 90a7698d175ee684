// Out of memory, a run ends as a refused one does: "program: out of memory"
// on standard error, exit code 2, the terminal restored; never with the C++
// runtime's abort text. A reserve set aside at the start is given back
// first, so that the ending has the little memory it needs.
#pragma once

#include <functional>
#include <string>

namespace host {

// How the run is ended with the message; called again once the machine
// runs, so that it ends the run as the machine ends it.
void end_when_out_of_memory(const char* program, std::function<void(const std::string& message)> end);

}  // namespace host
