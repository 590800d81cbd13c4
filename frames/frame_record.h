// How a builder records the frames it wrote in the request's tables.
#pragma once

#include "cnetdrv.h"

namespace cnetframes {

struct FrameEntry {
    int32_t sendOffset;
    int32_t sendLength;
    int32_t replyLength;
    int32_t replyDataOffset;
    int32_t replyDataLength;
};

// Table entries are 16 bits wide and keep the low 16 bits of the value.
void RecordFrame(DriverRequest &request, int index, const FrameEntry &entry);

// Closes a build: frameCount, currentFrame 0 and the decode kind.
int32_t FinishBuild(DriverRequest &request, int32_t frameCount, uint16_t decodeKind);

// A refused build leaves nothing for a careless host to send again:
// frameCount 0 and currentFrame 0, and no other byte written.
int32_t RefuseBuild(DriverRequest &request, int32_t result);

// Frames of a block transfer: `words` split into frames of 16, the last
// carrying the remainder (16 when the count is a multiple of 16).
struct FrameSplit {
    int32_t sendTimes;     // number of frames
    int32_t lastTimeWord;  // words in the last frame
    int32_t WordsInFrame(int32_t frame) const { return frame == sendTimes - 1 ? lastTimeWord : 16; }
};
FrameSplit SplitIntoFrames(int32_t words);

}  // namespace cnetframes
