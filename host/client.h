// A connection to one PLC station: the operations a user asks for, each cut
// into as many driver operations as its size needs, every frame sent as one
// transaction, and the results put back together by address.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "host/client_options.h"
#include "host/client_stats.h"
#include "host/driver.h"
#include "host/individual_read.h"
#include "host/link.h"

namespace cnethost {

// The host's own (host/transaction.h): the line's state, and the kind of a
// frame it runs.
class Transaction;
enum class FrameKind;

// Words as read, from `first` on.
struct WordRun {
    char letter = 'D';
    int32_t first = 0;
    std::vector<uint16_t> words;
};

// Bits as read, from `first` on: for H K L M Y whole words of 16 bits, for
// C T whole frames of 8 contacts, so usually a little more than was asked.
struct BitRun {
    char letter = 'M';
    int32_t first = 0;
    std::vector<uint8_t> bits;  // 0 or 1
};

class Client {
public:
    // Every operation throws a cnethost::Error (errors.h) when it fails.
    Client(std::shared_ptr<const Driver> driver, std::unique_ptr<Link> link, ClientOptions options = {});
    ~Client();
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    // D R c t. D goes by block reads, the others by word reads.
    WordRun ReadWords(char letter, int32_t first, int32_t count);
    // H K L M Y (through the words that hold them) and C T (contacts).
    // Every bit the driver read is returned, with its own address.
    BitRun ReadBits(char letter, int32_t first, int32_t count);
    // C K L M T Y.
    void WriteBit(char letter, int32_t bit, bool value);
    // D R c t. D goes by block writes, the others by word writes.
    void WriteWords(char letter, int32_t first, std::span<const uint16_t> words);

    // Scattered variables named one by one, sixteen to an individual-read
    // frame: words of D R c t, or bits of H K L M Y and contacts of C T.
    // One value a variable, in their order: a word, or a bit as 0 or 1.
    std::vector<uint16_t> ReadIndividual(IndividualType type, std::span<const Address> variables);

    // D words by block transfer, whatever the count.
    WordRun BlockRead(int32_t first, int32_t count);
    // D R c t by continuous word reads of up to 60 words a frame: D too,
    // in fewer bytes than its block reads of 16-word frames.
    WordRun WordRead(char letter, int32_t first, int32_t count);
    void BlockWrite(int32_t first, std::span<const uint16_t> words);

    ClientOptions &Options() { return options_; }
    // Counts since the client was made.
    ClientStats Stats() const { return stats_; }

private:
    DriverRequest &NewRequest(char device, uint8_t mode);
    void Build(const std::string &what);
    // Runs every frame built, in order; `take` gets each frame's decoded
    // reply (frame number, 1-based) before the next reply overwrites it.
    void RunFrames(FrameKind kind, const std::function<void(int frame)> &take);

    void ReadWordPiece(WordRun &run, int32_t first, int32_t count);
    void BlockReadPiece(WordRun &run, int32_t first, int32_t count);
    void ReadBitWordPiece(BitRun &run, int32_t first, int32_t bytes);
    void ReadContactPiece(BitRun &run, int32_t first, int32_t bytes);
    void ReadIndividualPiece(IndividualType type, std::span<const Address> variables, std::vector<uint16_t> &values);
    void WriteWordPiece(char letter, int32_t first, std::span<const uint16_t> words);
    void BlockWritePiece(int32_t first, std::span<const uint16_t> words);

    std::shared_ptr<const Driver> driver_;
    std::unique_ptr<Link> link_;
    ClientOptions options_;
    std::unique_ptr<DriverRecords> records_;
    ClientStats stats_;
    // The line's state lives as long as the client: replies still owed
    // outlast the operation that sent their frames.
    std::unique_ptr<Transaction> transaction_;
};

}  // namespace cnethost
