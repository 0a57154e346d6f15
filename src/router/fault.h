#pragma once

#include <stdexcept>
#include <string>

namespace frontserver {

// A failure of our own code, raised as an exception that captures the call stack where it
// is thrown, so that a report can show it.
class Fault : public std::runtime_error {
public:
    explicit Fault(const std::string& what);
    // The frames from the throw outwards, rendered by the fault report's rules.
    [[nodiscard]] const std::string& trace() const { return trace_; }

private:
    std::string trace_;
};

}  // namespace frontserver
