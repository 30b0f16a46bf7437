#include "timing.h"

#include <unistd.h>

#include <cstdio>

namespace ztbench {

bool Require(benchmark::State& state, bool condition, const char* message) {
    if (!condition) state.SkipWithError(message);
    return condition;
}

std::int64_t ResidentKiB() {
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) return -1;
    long long size = 0;
    long long resident = 0;
    const int fields = std::fscanf(statm, "%lld %lld", &size, &resident);
    std::fclose(statm);
    if (fields != 2) return -1;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace ztbench
