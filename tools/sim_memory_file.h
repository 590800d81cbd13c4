// The file that keeps the embedded simulator's memory between runs
// (--sim-memory). It is checked before anything is sent to the PLC, and
// replaced atomically: the new text goes to a temporary file in the folder
// of the real target (symbolic links followed), is flushed to disk, and is
// renamed over the target. Whatever fails, the old file stays whole and
// no temporary file is left behind.
#pragma once

#include <filesystem>
#include <string>

namespace cnettool {

class SimMemoryFile {
public:
    // InvalidRequestError (one line, naming `path` as given) when the
    // target is neither absent nor a regular file, or its folder is
    // missing or not writable.
    explicit SimMemoryFile(std::string path);

    bool Exists() const { return exists_; }
    // The file's text; InvalidRequestError when it cannot be read.
    std::string Read() const;
    // std::runtime_error when the file cannot be written.
    void Replace(const std::string &text) const;

private:
    std::string given_;
    std::filesystem::path target_;  // symbolic links resolved
    bool exists_ = false;
};

}  // namespace cnettool
