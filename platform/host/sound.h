// The speaker on the host's sound card.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/machine/machine.h"

namespace host {

// The square wave of timer channel 2 on the default sound output; null when
// there is none, and the speaker stays silent.
pc::Speaker* open_sound();

// The samples behind it, kept apart from the sound card so they can be
// checked.
constexpr uint32_t sample_rate = 48000;
constexpr int16_t amplitude = 32767 / 4;

// A square wave whose phase runs on across calls and pitch changes, so a
// new tone follows the last without a click. hz 0, or a pitch too high to
// be sampled, gives silence.
class SquareWave {
public:
    void fill(int16_t* samples, size_t count, uint32_t hz);

private:
    // Advances by hz each sample and wraps at sample_rate, so every period
    // is exact however the rate divides.
    uint32_t phase_ = 0;
};

}  // namespace host
