#include "cnet/codec.h"

namespace cnet {

uint8_t AreaLetter(uint8_t hostLetter)
{
    switch (hostLetter) {
    case 'H': return 'F';
    case 'Y': return 'P';
    case 'R': return 'S';
    case 'c': return 'C';
    case 't': return 'T';
    default: return hostLetter;  // C, K, L, M, T, D name their own areas
    }
}

}  // namespace cnet
