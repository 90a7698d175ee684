#include "platform/host/sound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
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

std::vector<int16_t> play(host::Cone& cone, size_t count) {
    std::vector<int16_t> samples(count);
    cone.fill(samples.data(), count);
    return samples;
}

std::vector<int> swing(const std::vector<int16_t>& samples) {
    std::vector<int> out;
    for (int16_t s : samples) out.push_back(std::abs(s));
    return out;
}

constexpr size_t one_ms = sample_rate / 1000;

// The cone rises from rest and falls back to it over a real speaker's 1 to
// 2 ms, following the wave all the while, and rests at zero.
TEST(Cone, RisesAndFallsOverOneToTwoMilliseconds) {
    host::Cone cone;
    EXPECT_TRUE(cone.at_rest());
    cone.sound(1000);
    auto attack = play(cone, 4 * one_ms);
    auto rise = swing(attack);
    EXPECT_GT(rise.front(), 0);
    EXPECT_LE(rise.front(), amplitude / 40);
    size_t full = size_t(std::find(rise.begin(), rise.end(), amplitude) - rise.begin());
    EXPECT_GE(full, one_ms);
    EXPECT_LT(full, 2 * one_ms);
    EXPECT_TRUE(std::is_sorted(rise.begin(), rise.begin() + long(full)));
    EXPECT_TRUE(std::all_of(rise.begin() + long(full), rise.end(), [](int s) { return s == amplitude; }));

    cone.silence();
    EXPECT_FALSE(cone.at_rest());
    auto release = play(cone, 4 * one_ms);
    auto fall = swing(release);
    size_t rest = size_t(std::find(fall.begin(), fall.end(), 0) - fall.begin());
    EXPECT_GE(rest, one_ms);
    EXPECT_LT(rest, 2 * one_ms);
    EXPECT_TRUE(std::is_sorted(fall.rbegin(), fall.rend()));
    EXPECT_TRUE(cone.at_rest());

    // the release goes on with the wave at the tone's pitch
    host::SquareWave wave;
    auto steady = play(wave, 8 * one_ms, 1000);
    for (size_t i = 0; i < rest; ++i) ASSERT_EQ(release[i] > 0, steady[4 * one_ms + i] > 0) << i;
}

// A pitch change while the cone sounds keeps full swing and the wave's
// phase: the samples are the plain square wave's, step after step.
TEST(Cone, PitchChangesAreGaplessAndPhaseContinuous) {
    host::Cone cone;
    host::SquareWave wave;
    std::vector<int16_t> got, plain;
    for (uint32_t hz : {30u, 530u, 1030u, 1200u, 1500u, 900u}) {
        cone.sound(hz);
        auto step = play(cone, 10 * one_ms + 7);
        auto expected = play(wave, step.size(), hz);
        got.insert(got.end(), step.begin(), step.end());
        plain.insert(plain.end(), expected.begin(), expected.end());
    }
    ASSERT_EQ(got.size(), plain.size());
    for (size_t i = 2 * one_ms; i < got.size(); ++i) ASSERT_EQ(got[i], plain[i]) << i;
}

// A tone that comes back during the release rises again from where the fall
// had got to, with no jump.
TEST(Cone, ToneDuringTheReleaseRisesFromWhereItWas) {
    host::Cone cone;
    cone.sound(2000);
    play(cone, 4 * one_ms);
    cone.silence();
    auto fall = swing(play(cone, one_ms / 2));
    cone.sound(2000);
    auto rise = swing(play(cone, 4 * one_ms));
    EXPECT_GT(fall.back(), amplitude / 2);
    EXPECT_LE(std::abs(rise.front() - fall.back()), amplitude / 40);
    EXPECT_TRUE(std::is_sorted(rise.begin(), rise.end()));
    EXPECT_EQ(rise.back(), amplitude);
}

}  // namespace
