#include "platform/host/sound.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using host::amplitude;
using host::sample_rate;

std::vector<int16_t> play(host::SquareWave& wave, size_t count, uint32_t hz) {
    std::vector<int16_t> samples(count);
    wave.fill(samples.data(), count, hz);
    return samples;
}

// Lengths of the runs of equal samples, the first and the last included.
std::vector<size_t> runs(const std::vector<int16_t>& samples) {
    std::vector<size_t> lengths{1};
    for (size_t i = 1; i < samples.size(); ++i) {
        if (samples[i] == samples[i - 1]) {
            ++lengths.back();
        } else {
            lengths.push_back(1);
        }
    }
    return lengths;
}

TEST(SquareWave, EveryHalfPeriodLastsRateOverTwiceTheFrequency) {
    for (uint32_t hz : {19u, 440u, 1000u, 1193u, 3520u, 12345u, 23999u}) {
        host::SquareWave wave;
        auto samples = play(wave, sample_rate, hz);
        double half = sample_rate / (2.0 * hz);
        auto lengths = runs(samples);
        lengths.pop_back();  // the last run is cut short by the end
        for (size_t n : lengths) {
            EXPECT_GE(n + 1, half) << hz << " Hz";
            EXPECT_LE(n, half + 1) << hz << " Hz";
        }
        EXPECT_NEAR(lengths.size(), 2 * hz, 2) << hz << " Hz";
        for (int16_t s : samples) ASSERT_TRUE(s == amplitude || s == -amplitude) << hz << " Hz";
    }
}

TEST(SquareWave, StartsHighAtAQuarterOfFullScale) {
    host::SquareWave wave;
    auto samples = play(wave, 48, 1000);
    EXPECT_EQ(amplitude, 32767 / 4);
    EXPECT_EQ(runs(samples), (std::vector<size_t>{24, 24}));
    EXPECT_EQ(samples.front(), amplitude);
    EXPECT_EQ(samples.back(), -amplitude);
}

TEST(SquareWave, SilenceAndUnsampleablePitchesAreZero) {
    for (uint32_t hz : {0u, sample_rate / 2, 1193181u}) {
        host::SquareWave wave;
        for (int16_t s : play(wave, 1000, hz)) ASSERT_EQ(s, 0) << hz << " Hz";
    }
}

TEST(SquareWave, ChunksJoinWithoutABreak) {
    for (size_t chunk : {1u, 7u, 240u, 1000u}) {
        host::SquareWave whole, pieces;
        auto expected = play(whole, 4800, 440);
        std::vector<int16_t> got;
        while (got.size() < expected.size()) {
            auto part = play(pieces, chunk, 440);
            got.insert(got.end(), part.begin(), part.end());
        }
        got.resize(expected.size());
        EXPECT_EQ(got, expected) << "chunks of " << chunk;
    }
}

// A new pitch takes over from the phase the last one reached: after a
// quarter period of 1000 Hz (12 samples high), 2000 Hz finishes its own half
// period in 6 more samples instead of starting afresh.
TEST(SquareWave, PitchChangeKeepsThePhase) {
    host::SquareWave wave;
    auto first = play(wave, 12, 1000);
    auto second = play(wave, 30, 2000);
    EXPECT_EQ(runs(first), (std::vector<size_t>{12}));
    EXPECT_EQ(second.front(), amplitude);
    EXPECT_EQ(runs(second), (std::vector<size_t>{6, 12, 12}));
}

TEST(SquareWave, SilenceHoldsThePhase) {
    host::SquareWave wave;
    play(wave, 12, 1000);
    play(wave, 500, 0);
    EXPECT_EQ(runs(play(wave, 36, 1000)), (std::vector<size_t>{12, 24}));
}

}  // namespace
