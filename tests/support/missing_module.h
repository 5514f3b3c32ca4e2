// A table row for the tests of a module the program loads on first use: module paths that give
// no usable module, and why.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace quorvel::test {

struct MissingModule {
    const char* name;
    std::vector<std::string> paths;
    std::string reason;  // what the failure says after "not available: "
};

inline void PrintTo(const MissingModule& m, std::ostream* os) {
    *os << m.name;
}

}  // namespace quorvel::test
