// Random identifiers for conversations and messages.
#pragma once

#include <string>

namespace quorvel {

/// A version-4 UUID from the operating system's entropy source, as 36 lower-case characters
/// grouped 8-4-4-4-12, e.g. "3f2b8c1e-9a4d-4e6f-b1c2-7d8e9f0a1b2c".
std::string new_uuid_v4();

}  // namespace quorvel
