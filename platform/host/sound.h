// The speaker on the host's sound output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/machine/machine.h"

namespace host {

// The programs' speaker: ALSA's default output, kept for the whole process;
// null when there is none (or the build has no ALSA), and the speaker stays
// silent.
pc::Speaker* open_sound();
// Ends its tone and lets the device play out what it holds, briefly, so that
// a program's last note is heard whole; then it is gone.
void close_sound();

// The speaker on a named ALSA output (in a build with ALSA), played by a
// thread of its own; null when the output cannot be opened. Every change is stamped with now_ns, so the
// changes keep their spacing in the samples however late the thread gets to
// them. Destroying it ends the tone and plays out what was asked for.
std::unique_ptr<pc::Speaker> open_speaker(const char* device, int64_t (*now_ns)());

// The samples behind it, kept apart from the sound card so they can be
// checked.
constexpr uint32_t sample_rate = 48000;
constexpr int16_t amplitude = 32767 / 4;
constexpr size_t period_frames = sample_rate / 200;     // 5 ms, the unit the player writes
constexpr size_t ramp_frames = sample_rate * 3 / 2000;  // 1.5 ms of attack and of release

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

// The speaker's cone: follows the square wave while the gate is open, rising
// and falling over ramp_frames when it opens and closes, as a real cone does,
// so that a start or a stop clicks no louder than on a PC. A pitch change
// while it sounds goes on at full swing from the phase reached.
class Cone {
public:
    void sound(uint32_t hz);
    void silence() { open_ = false; }
    bool at_rest() const { return !open_ && gain_ == 0; }
    void fill(int16_t* samples, size_t count);

private:
    SquareWave wave_;
    uint32_t hz_ = 0;  // the last pitch, on which the release dies away
    bool open_ = false;
    uint32_t gain_ = 0;  // 0 to ramp_frames
};

}  // namespace host
