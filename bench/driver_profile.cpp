// Runs each operation of operations.h a fixed number of times, driver and
// floor in functions of their own, for instruction counts under callgrind:
//
//   valgrind --tool=callgrind --branch-sim=yes build-bench/bench/driver_profile 10000
//   callgrind_annotate --inclusive=yes callgrind.out.*
//
// Each Profile<...> function's inclusive count divided by the count given
// is the cost of one operation (the driver's includes the callback).

#include <cstdio>
#include <cstdlib>

#include "operations.h"

namespace {

using namespace benchops;

int rounds = 10000;
volatile uintptr_t sink;

template <class Op>
[[gnu::noinline]] void ProfileDriver()
{
    for (int i = 0; i < rounds; ++i) sink = static_cast<uintptr_t>(DriverStep<Op>());
}

template <class Op>
[[gnu::noinline]] void ProfileFloor()
{
    for (int i = 0; i < rounds; ++i) sink = FloorStep<Op>();
}

template <class Op>
[[gnu::noinline]] void ProfileMemcpy()
{
    for (int i = 0; i < rounds; ++i) {
        MemcpyStep<Op>();
        sink = host.floorOut[0];
    }
}

[[gnu::noinline]] void ProfileCallOnly()
{
    PrepareCallOnly();
    for (int i = 0; i < rounds; ++i) sink = static_cast<uintptr_t>(CallDriver());
}

template <class Op>
struct Profile {
    void operator()() const
    {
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
    LoadDriver();
    CheckFloors();
    ForEachOperation<Profile>();
    ProfileCallOnly();
    std::printf("%d rounds of each operation\n", rounds);
    return 0;
}
