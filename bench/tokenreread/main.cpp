// thb-token-reread [ROUNDS]: in a prepared system (source its env.sh, run in
// its work folder), reads the six tokens of the logger ROUNDS times (default
// 1000) from the token store, as a parameter reread does, and prints the
// median and mean time of one round in microseconds. The store's Qt messages
// go to stderr; send them to /dev/null when timing.

#include "CGetToken.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <vector>

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 1000;
    if (rounds <= 0) {
        std::fprintf(stderr, "usage: thb-token-reread [ROUNDS]\n");
        return 2;
    }
    CGetToken& store = CGetToken::Process();
    std::vector<double> micros;
    micros.reserve(static_cast<std::size_t>(rounds));
    long long check = 0;
    for (int i = 0; i < rounds; ++i) {
        const auto begin = std::chrono::steady_clock::now();
        check += store.getTokValueInt("THB_DATAPORT");
        check += static_cast<long long>(store.getTokValueStr("THB_CORR_DIR").size());
        check += static_cast<long long>(store.getTokValueStr("THB_FILE").size());
        check += store.getTokValueInt("RUNT_PARAM_THB_INTERVAL_TIME");
        check += store.getTokValueInt("RUNT_PARAM_THB_MAX_WAIT_TIME");
        check += store.getTokValueInt("MAIN_W_LOGGING_STATUS_ON_OFF");
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count());
    }
    std::sort(micros.begin(), micros.end());
    const double mean = std::accumulate(micros.begin(), micros.end(), 0.0) / static_cast<double>(micros.size());
    std::printf("rounds %d, six token reads per round: median %.1f us, mean %.1f us (check %lld)\n", rounds,
                micros[micros.size() / 2], mean, check);
    return 0;
}
