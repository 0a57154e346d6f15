#include "router/fault.h"

namespace frontserver {

// Skips this constructor: the trace starts at the function that raised the fault.
Fault::Fault(const std::string& what)
    : std::runtime_error(what), stack_(http::CallStack::capture(1)) {}

}  // namespace frontserver
