#pragma once

// Included once by each fuzz target. libFuzzer's default input cap (4 KB, or the largest
// corpus file) stops far short of what the readers refuse on purpose: nesting past 512
// levels, files past 1 MB, 100,000-digit date fractions. Unless -max_len is given, inputs
// may grow to 2 MB.

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    for (int i = 1; i < *argc; ++i) {
        if (std::strncmp((*argv)[i], "-max_len=", 9) == 0) {
            return 0;
        }
    }
    static char cap[] = "-max_len=2097152";
    static std::vector<char*> args;
    args.assign(*argv, *argv + *argc);
    args.insert(args.begin() + 1, cap);
    args.push_back(nullptr);
    *argc += 1;
    *argv = args.data();
    return 0;
}
