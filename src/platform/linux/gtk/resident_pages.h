#pragma once
// Gives back the resident pages of code and other read-only file content
// that the process holds without having changed them. Linux only; any
// thread.

#include <cstddef>

namespace vantrel::linux_shell {

// Drops this process's references to the pages of every private, read-only
// mapping of a file of which no page was ever written, so that all of it
// is the file's own content: what the kernel would drop first when memory
// runs short, and map again from the file on the next access. The pages
// stay in the system's file cache, so a later access rarely reads the file.
// Returns the kB that were resident.
size_t drop_file_pages();

}  // namespace vantrel::linux_shell
