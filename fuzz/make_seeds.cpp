// Writes the seed corpora: real operations built by the driver itself, with
// the replies a PLC would give, in each fuzz target's input format. Run it
// after changing an input format:
//   build-fuzz/fuzz/fuzz_make_seeds fuzz/corpus
// Each seed is small and shows one operation, so that the fuzzers start from
// every builder and every decode kind rather than from empty inputs.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cnetdrv.h"
#include "support/record_rules.h"

namespace {

using Bytes = std::vector<uint8_t>;

DriverRequest request;
uint8_t sendBuffer[CNET_MAX_SEND_BYTES];
uint8_t receiveBuffer[CNET_MAX_REPLY_BYTES];
BlockRecord block;

void Bind(uint8_t **s, DriverRequest **r, uint8_t **v, BlockRecord **b, void **, void **, void **)
{
    *s = sendBuffer, *r = &request, *v = receiveBuffer, *b = &block;
}

std::string directory;

void Write(const std::string &target, const std::string &name, const Bytes &bytes)
{
    const std::string path = directory + "/" + target + "/" + name;
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
        std::perror(path.c_str());
        std::exit(1);
    }
    std::fclose(f);
}

void Append(Bytes &to, const void *from, size_t n)
{
    const auto *p = static_cast<const uint8_t *>(from);
    to.insert(to.end(), p, p + n);
}

struct Operation {
    const char *name;
    uint8_t mode, device;
    int32_t address;
    uint16_t count;
    uint16_t blockWords;  // block write
};

const Operation operations[] = {
    {"word_read", MODE_READ, 'D', 100, 10, 0},   {"word_read_r", MODE_WORD_READ, 'R', 50, 3, 0},
    {"bit_words", MODE_READ, 'M', 37, 3, 0},     {"contacts", MODE_READ, 'T', 5, 2, 0},
    {"bit_write", MODE_WRITE, 'M', 37, 1, 0},    {"word_write", MODE_WORD_WRITE, 'c', 10, 2, 0},
    {"block_read", MODE_BLOCK_READ, 'X', 200, 40, 0}, {"block_write", MODE_BLOCK_WRITE, 'X', 0, 0, 20},
};

// Sets up the records for `op` and builds it.
void Build(const Operation &op)
{
    std::memset(&request, 0, sizeof request);
    request.mode = op.mode, request.device = op.device, request.station = 1;
    request.address = op.address, request.count = op.count, request.bitValue = 1.0;
    for (int i = 0; i < 64; ++i) request.writeData[i] = static_cast<uint8_t>(0x10 + i);
    std::memset(&block, 0, sizeof block);
    block.wordCount[1] = static_cast<uint8_t>(op.blockWords);
    block.device = 'D';
    block.startAddress[2] = 0x03, block.startAddress[3] = 0xE8;
    for (int i = 0; i < 2 * op.blockWords; ++i) block.data[i] = static_cast<uint8_t>(0x10 + i);
    if (DllFun(Bind) != CNETDRV_RESULT_OK || request.frameCount == 0) {
        std::fprintf(stderr, "seed %s did not build\n", op.name);
        std::exit(1);
    }
}

const uint8_t digits[] = {0x12, 0x34, 0xAB, 0xCD, 0x01, 0x00, 0x10, 0x11};

// fuzz_dllfun: flags, request, payload.
void DllFunSeeds(const Operation &op)
{
    DriverRequest build;
    std::memset(&build, 0, sizeof build);
    build.mode = op.mode, build.device = op.device, build.station = 1;
    build.address = op.address, build.count = op.count, build.bitValue = 1.0;
    Bytes seed{0};
    Append(seed, &build, sizeof build);
    Build(op);
    if (op.mode == MODE_BLOCK_WRITE || op.mode == MODE_BLOCK_READ)
        Append(seed, &block, op.mode == MODE_BLOCK_WRITE ? 9 + 2 * op.blockWords : 4);
    Write("dllfun", std::string("build_") + op.name, seed);

    // The decode of the last frame, with the reply the PLC gives.
    const int k = request.frameCount;
    request.mode = MODE_DECODE, request.currentFrame = static_cast<uint8_t>(k);
    uint8_t reply[CNET_MAX_REPLY_BYTES];
    const size_t length = recordrules::PositiveReply(request, k, recordrules::ReplyCommandOf(recordrules::RouteOf(op.mode, op.device, 'D')),
                                                     digits, reply);
    seed.assign(1, 0);
    Append(seed, &request, sizeof request);
    Append(seed, reply, length);
    Write("dllfun", std::string("decode_") + op.name, seed);
}

// fuzz_decode: the build's parameters, then one well-formed reply per frame.
void DecodeSeeds(const Operation &op)
{
    Bytes seed{op.mode, op.device, 1};
    Append(seed, &op.address, 4);
    Append(seed, &op.count, 2);
    seed.push_back(0);  // bitValue 1.0
    seed.push_back('D');
    seed.push_back(static_cast<uint8_t>(op.blockWords >> 8)), seed.push_back(static_cast<uint8_t>(op.blockWords));
    const uint8_t start[4] = {0, 0, 0x03, 0xE8};
    Append(seed, start, 4);
    seed.push_back(0xA5), seed.push_back(0x10);  // fill, seed
    Build(op);
    for (int k = 1; k <= request.frameCount; ++k) {
        seed.push_back(4);  // next frame, well-formed reply
        seed.push_back(sizeof digits);
        Append(seed, digits, sizeof digits);
    }
    Write("decode", op.name, seed);
}

// fuzz_sim: the frames of the build, each in chunks of at most 63 bytes.
void SimSeed(const Operation &op)
{
    Build(op);
    Bytes seed{0};
    for (int k = 0; k < request.frameCount; ++k) {
        const uint8_t *frame = sendBuffer + request.sendOffset[k];
        for (size_t at = 0, length = request.sendLength[k]; at < length; at += 63) {
            const size_t n = std::min<size_t>(63, length - at);
            seed.push_back(static_cast<uint8_t>(n));
            Append(seed, frame + at, n);
        }
    }
    Write("sim", op.name, seed);
}

void SimText(const std::string &name, const std::string &text, uint8_t options = 0)
{
    Bytes seed{options};
    for (size_t at = 0; at < text.size(); at += 63) {
        const size_t n = std::min<size_t>(63, text.size() - at);
        seed.push_back(static_cast<uint8_t>(n));
        Append(seed, text.data() + at, n);
    }
    Write("sim", name, seed);
}

// fuzz_dllfun regressions: decodes whose frame tables a host changed after
// the build, so that the data they name lie past the reply the receive
// buffer holds. The reply check passes on each; the decoder must still
// read nothing past the reply (or past CNET_MAX_REPLY_BYTES).
void ScribbledTableSeeds()
{
    auto seedOf = [](const uint8_t *reply, size_t length) {
        Bytes seed{0};
        Append(seed, &request, sizeof request);
        Append(seed, reply, length);
        return seed;
    };
    uint8_t reply[CNET_MAX_REPLY_BYTES];

    // A contact read's tables (41-byte reply, data from 11, 32 characters)
    // decoded as words: eight groups from 11 end at 42, past ETX at 40.
    Build({"", MODE_READ, 'T', 5, 1, 0});
    request.mode = MODE_DECODE, request.currentFrame = 1, request.decodeKind = DECODE_WORDS;
    size_t length = recordrules::PositiveReply(request, 1, "RSB", digits, reply);
    Write("dllfun", "regress_contact_tables_decoded_as_words", seedOf(reply, length));

    // A ten-word read whose data offset moved from 10 to 48: 40 characters
    // from 48 in a 51-byte reply.
    Build({"", MODE_READ, 'D', 100, 10, 0});
    request.mode = MODE_DECODE, request.currentFrame = 1;
    length = recordrules::PositiveReply(request, 1, "RSB", digits, reply);
    request.replyDataOffset[0] = 48;
    Write("dllfun", "regress_data_offset_past_reply", seedOf(reply, length));

    // The same read with replyLength 2000: ETX is looked for past the
    // 1031-byte receive buffer.
    Build({"", MODE_READ, 'D', 100, 10, 0});
    request.mode = MODE_DECODE, request.currentFrame = 1;
    length = recordrules::PositiveReply(request, 1, "RSB", digits, reply);
    request.replyLength[0] = 2000;
    Write("dllfun", "regress_reply_longer_than_buffer", seedOf(reply, length));
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR (with dllfun/, decode/, sim/ in it)\n", argv[0]);
        return 2;
    }
    directory = argv[1];
    for (const Operation &op : operations) {
        DllFunSeeds(op);
        DecodeSeeds(op);
        SimSeed(op);
    }
    ScribbledTableSeeds();
    // Frames the driver never sends but a PLC line carries.
    SimText("with_bcc", "\x05" "20rSS0106%MW100\x04" "A4", 1);
    SimText("each_two_words", "\x05" "01RSS0206%MW02006%PW001\x04");
    SimText("write_each", "\x05" "01WSS0106%MW23000FF\x04");
    const char noise[] = "\xFF\x00\x15zz\x05" "01RSB06%DW1000A\x04";
    SimText("noise_then_frame", std::string(noise, sizeof noise - 1));
    return 0;
}
