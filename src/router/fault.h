#pragma once

#include <stdexcept>
#include <string>

#include "http/call_stack.h"

namespace frontserver {

// A failure of our own code, raised as an exception that captures the call stack where it
// is thrown, so that a report can show where it came from rather than where it was caught.
class Fault : public std::runtime_error {
public:
    explicit Fault(const std::string& what);

    // The frames from the function that constructed the fault outwards.
    [[nodiscard]] const http::CallStack& callStack() const { return stack_; }
    // Those frames rendered as a fault report shows them.
    [[nodiscard]] std::string trace() const { return stack_.renderForFaultReport(); }

private:
    http::CallStack stack_;
};

}  // namespace frontserver
