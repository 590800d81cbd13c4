// Runs each operation of operations.h a fixed number of times, driver and
// floor in functions of their own, for instruction counts under callgrind:
//
//   valgrind --tool=callgrind --branch-sim=yes build-bench/bench/driver_profile 10000 [KEY]
//   callgrind_annotate --inclusive=yes callgrind.out.*
//
// Each Profile<...> function's inclusive count divided by the count given
// is the cost of one operation (the driver's includes the callback).

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "operations.h"

namespace {

using namespace benchops;

int rounds = 10000;
const char *only = nullptr;  // one operation's key, or all
volatile uintptr_t sink;

// As benchmark::ClobberMemory: every iteration reads and writes memory anew.
inline void Clobber() { asm volatile("" : : : "memory"); }

template <class Op>
[[gnu::noinline]] void ProfileDriver()
{
    for (int i = 0; i < rounds; ++i) {
        sink = static_cast<uintptr_t>(DriverStep<Op>());
        Clobber();
    }
}

template <class Op>
[[gnu::noinline]] void ProfileFloor()
{
    for (int i = 0; i < rounds; ++i) {
        sink = FloorStep<Op>();
        Clobber();
    }
}

template <class Op>
[[gnu::noinline]] void ProfileMemcpy()
{
    for (int i = 0; i < rounds; ++i) {
        MemcpyStep<Op>();
        Clobber();
    }
}

[[gnu::noinline]] void ProfileCallOnly()
{
    PrepareCallOnly();
    for (int i = 0; i < rounds; ++i) {
        sink = static_cast<uintptr_t>(CallDriver());
        Clobber();
    }
    for (int i = 0; i < rounds; ++i) {
        sink = static_cast<uintptr_t>(CallInterfaceFloor());
        Clobber();
    }
}

template <class Op>
struct Profile {
    void operator()() const
    {
        if (only != nullptr && std::strcmp(only, Op::kKey) != 0) return;
        Op::Prepare();
        ProfileDriver<Op>();
        ProfileMemcpy<Op>();
        ProfileFloor<Op>();
    }
};

}  // namespace

int main(int argc, char **argv)
{
    if (argc > 1) rounds = std::atoi(argv[1]);
    if (argc > 2) only = argv[2];
    LoadDriver();
    CheckFloors();
    ForEachOperation<Profile>();
    if (only == nullptr || std::strcmp(only, "call_only") == 0) ProfileCallOnly();
    std::printf("%d rounds of each operation\n", rounds);
    return 0;
}
