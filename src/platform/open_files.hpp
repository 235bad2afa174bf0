#pragma once
// The process's limit on open file descriptors.

namespace tarmel::platform {

// Raises the soft limit on open files to the hard limit, so that many connections to the
// loopback server (or to the user's servers) do not run the process out of descriptors.
// Gives false when the limit could not be read or changed; the process goes on either way.
bool raise_open_file_limit();

}  // namespace tarmel::platform
