// Memory files on disk, safely. Loading reads only a regular file of
// bounded size and applies it all or not at all. Saving writes a temporary
// file beside the target, flushes it to the disk and renames it over the
// target (the file a symbolic link names), so a full disk, a crash or a kill
// mid-save leaves the previous file whole. Every failure throws
// MemoryFileError with one line that names the file and what went wrong.
#pragma once

#include <stdexcept>
#include <string>

#include "sim/plc_memory.h"

namespace cnetsim {

struct MemoryFileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void LoadMemoryFile(Memory &memory, const std::string &path);
void SaveMemoryFile(const Memory &memory, const std::string &path);

// Throws MemoryFileError if `path` could not be saved to: it (or the file
// its link names) exists and is not a regular file, or its folder is missing.
void CheckSaveTarget(const std::string &path);

}  // namespace cnetsim
