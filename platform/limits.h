// Limits the system sets on the process.
#pragma once

namespace zarn_platform {

// OpenFileLimit: how many descriptors the process may hold open at once
// (its soft limit), for bounds that must leave some free; a large figure
// when the system sets none, or counts sockets against none. Any thread.
unsigned OpenFileLimit();

}  // namespace zarn_platform
