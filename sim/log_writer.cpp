/*
 * Passes log lines from callers to a thread that writes them, through one bounded text buffer
 * guarded by a mutex. Write appends to `pending` and wakes the thread; Run takes the whole buffer
 * and writes it with the mutex released, so a slow stream does not block callers. Close waits for
 * the buffer to drain, then joins the thread, or detaches it if time runs out.
 */
#include "sim/log_writer.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace cnetsim {

struct LogWriter::State {
    std::FILE *out;
    std::size_t max;
    std::mutex mutex;
    std::condition_variable wake;     // text to write, or stop
    std::condition_variable drained;  // nothing left to write
    std::string pending;
    bool writing = false;
    bool stopping = false;
    bool broken = false;  // the log cannot be written any more
    std::uint64_t dropped = 0;
    std::uint64_t droppedUnreported = 0;
    std::thread thread;

    // `pending` is already empty while its text is still being written, so both must be checked.
    bool Idle() const { return pending.empty() && !writing; }

    void Run()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return !pending.empty() || stopping; });
            // Reached with nothing pending only when stopping, so text still buffered is written
            // before the thread ends.
            if (pending.empty()) return;
            std::string chunk;
            chunk.swap(pending);
            writing = true;
            lock.unlock();
            const bool written = WriteAll(chunk);
            lock.lock();
            writing = false;
            if (!written) broken = true;
            // After a failed write, lines buffered meanwhile are discarded, so that Idle holds and
            // Close need not wait out its patience.
            if (broken) pending.clear();
            if (Idle()) drained.notify_all();
        }
    }

    bool WriteAll(const std::string &text) const
    {
        return std::fwrite(text.data(), 1, text.size(), out) == text.size() && std::fflush(out) == 0;
    }
};

LogWriter::LogWriter(std::FILE *out, std::size_t maxBufferedBytes) : state_(std::make_shared<State>())
{
    state_->out = out;
    state_->max = maxBufferedBytes;
    // The thread shares the state, so that a thread left behind by Close
    // never outlives what it uses.
    state_->thread = std::thread([state = state_] { state->Run(); });
}

LogWriter::~LogWriter() { Close(std::chrono::seconds(1)); }

void LogWriter::Write(std::string line)
{
    State &s = *state_;
    {
        std::lock_guard lock(s.mutex);
        if (s.stopping || s.broken) return;
        // The 1 is for the newline: with a limit of 10 and 4 bytes pending, a line of 5 fits and
        // one of 6 is dropped. Text the thread has already taken does not count.
        if (s.pending.size() + line.size() + 1 > s.max) {
            ++s.dropped;
            ++s.droppedUnreported;
            return;
        }
        if (s.droppedUnreported > 0) {
            s.pending += "[log: " + std::to_string(s.droppedUnreported) +
                         " lines dropped here: the log could not keep up]\n";
            s.droppedUnreported = 0;
        }
        s.pending += line;
        s.pending += '\n';
    }
    s.wake.notify_one();
}

bool LogWriter::Close(std::chrono::milliseconds patience)
{
    State &s = *state_;
    // A second call, such as the destructor's after an explicit Close, finds no thread and repeats
    // the first result.
    if (!s.thread.joinable()) return stopped_;
    bool drained = false;
    {
        std::unique_lock lock(s.mutex);
        if (s.droppedUnreported > 0 && !s.broken) {
            s.pending += "[log: " + std::to_string(s.droppedUnreported) + " lines dropped: the log could not keep up]\n";
            s.droppedUnreported = 0;
        }
        s.wake.notify_one();
        drained = s.drained.wait_for(lock, patience, [&s] { return s.Idle() || s.broken; });
        // Set under the same lock as the wait's last check, so no Write can add a line in between.
        s.stopping = true;
    }
    s.wake.notify_one();
    if (drained) {
        s.thread.join();
    } else {
        // Destroying a std::thread that is still joinable would end the program.
        s.thread.detach();
    }
    stopped_ = drained;
    return drained;
}

std::uint64_t LogWriter::Dropped() const
{
    std::lock_guard lock(state_->mutex);
    return state_->dropped;
}

}  // namespace cnetsim
