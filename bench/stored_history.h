// The messages of the benchmarks' stored history: about 1 KB of words each, the same sequence
// in every run.
#pragma once

#include <random>
#include <string>

namespace quorvel::bench {

/// The next message of a history whose generator started as std::mt19937(7).
inline std::string history_message(std::mt19937& rng) {
    static const std::string words =
        "lorem ipsum dolor sit amet, consectetur adipiscing elit; sed do \"eiusmod\" tempor\n";
    std::string text;
    while (text.size() < 1000) text += words.substr(rng() % 20, 30);
    return text;
}

}  // namespace quorvel::bench
