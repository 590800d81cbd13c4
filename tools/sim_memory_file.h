// The file that keeps the embedded simulator's memory between runs
// (--sim-memory). It is checked before anything is sent to the PLC;
// loading and the atomic save are the simulator's own (sim/memory_files.h):
// a temporary file in the folder of the real target (symbolic links
// followed), flushed to disk and renamed over the target, so whatever
// fails, the old file stays whole and no temporary file is left behind.
#pragma once

#include <filesystem>
#include <string>

namespace cnetsim {
class Memory;
}

namespace cnettool {

class SimMemoryFile {
public:
    // InvalidRequestError (one line, naming `path` as given) when the
    // target is neither absent nor a regular file, or its folder is
    // missing or not writable.
    explicit SimMemoryFile(std::string path);

    // The file to load (the target, links followed) if it exists, else
    // empty: a file not yet made is made by the first save.
    std::string LoadPath() const { return exists_ ? target_.string() : std::string(); }
    // std::runtime_error when the file cannot be written.
    void Save(const cnetsim::Memory &memory) const;

private:
    std::string given_;
    std::filesystem::path target_;  // symbolic links resolved
    bool exists_ = false;
};

}  // namespace cnettool
