#include "platform/host/sound.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/posix/posix.h"

namespace host {

void SquareWave::fill(int16_t* samples, size_t count, uint32_t hz) {
    if (hz == 0 || hz >= sample_rate / 2) {
        for (size_t i = 0; i < count; ++i) samples[i] = 0;
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        samples[i] = 2 * phase_ < sample_rate ? amplitude : -amplitude;
        phase_ += hz;
        if (phase_ >= sample_rate) phase_ -= sample_rate;
    }
}

void Cone::sound(uint32_t hz) {
    hz_ = hz;
    open_ = true;
}

void Cone::fill(int16_t* samples, size_t count) {
    wave_.fill(samples, count, hz_);
    for (size_t i = 0; i < count; ++i) {
        if (open_ && gain_ < ramp_frames) {
            ++gain_;
        } else if (!open_ && gain_ > 0) {
            --gain_;
        }
        samples[i] = int16_t(samples[i] * int32_t(gain_) / int32_t(ramp_frames));
    }
}

namespace {

constexpr unsigned latency_us = 25000;  // the device's buffer
// How far behind its stamp a change sounds once a tone begins: more than the
// player can be late in getting to it (one device period and one of its own),
// so the spacing of the changes that follow is kept to the sample.
constexpr int64_t lead_frames = sample_rate * 15 / 1000;
constexpr int device_wait_ms = 100;
// What the device still holds at the close is heard out, but never longer.
constexpr std::chrono::milliseconds play_out_limit{100};
constexpr std::chrono::milliseconds clock_wait{1};
constexpr size_t queue_size = 64;
constexpr int64_t ns_per_s = 1000000000;

// ALSA reports a missing card on standard error, which is our screen.
void quiet(const char*, int, const char*, int, const char*, ...) {}

class AlsaSpeaker : public pc::Speaker {
public:
    AlsaSpeaker(snd_pcm_t* pcm, int64_t (*now_ns)(), snd_pcm_uframes_t buffer_frames);
    ~AlsaSpeaker() override;
    void sound(uint32_t hz) override { post(hz); }
    void silence() override { post(0); }

private:
    struct Change {
        int64_t at_ns;
        uint32_t hz;  // 0: the gate closes
    };

    void post(uint32_t hz);
    bool take_next();
    void anchor(int64_t frame, int64_t ns);
    int64_t frame_at(int64_t ns) const;
    void play();
    bool write(const int16_t* samples, size_t count, bool closing);
    void play_out();

    snd_pcm_t* pcm_;
    int64_t (*now_ns_)();

    // Between the program's thread and the player.
    std::mutex mutex_;
    Change queue_[queue_size];
    size_t first_ = 0, queued_ = 0;
    std::atomic<bool> closing_{false};

    // The player's own.
    Cone cone_;
    int64_t rendered_ = 0;  // frames written so far
    int64_t anchor_frame_ = 0, anchor_ns_ = 0;
    Change next_{};
    int64_t next_frame_ = 0;
    bool has_next_ = false;
    // A sound card takes samples at its own pace and says when it is full;
    // an output that never fills (a file, or nothing) is paced by the clock
    // instead, and never runs ahead of the time the program has reached.
    bool device_paces_ = false;
    std::thread thread_;
};

// The clock leads by more than the device holds, so a sound card fills at once
// and takes over the pacing.
AlsaSpeaker::AlsaSpeaker(snd_pcm_t* pcm, int64_t (*now_ns)(), snd_pcm_uframes_t buffer_frames)
    : pcm_(pcm), now_ns_(now_ns) {
    anchor(int64_t(buffer_frames + period_frames), now_ns_());
    thread_ = std::thread(&AlsaSpeaker::play, this);
}

AlsaSpeaker::~AlsaSpeaker() {
    silence();
    closing_ = true;
    thread_.join();
    play_out();
    snd_pcm_close(pcm_);
}

// Never waits for the player: when it has fallen a whole queue behind, the
// latest change replaces the one before it.
void AlsaSpeaker::post(uint32_t hz) {
    Change change{now_ns_(), hz};
    std::lock_guard<std::mutex> lock(mutex_);
    if (queued_ == queue_size) {
        queue_[(first_ + queued_ - 1) % queue_size] = change;
        return;
    }
    queue_[(first_ + queued_++) % queue_size] = change;
}

// A change that starts a tone from rest sounds lead_frames ahead, and those
// that follow it keep their spacing from it; so the sound card's drift
// against the clock never adds up past one tone. A change that would sound
// in samples already written sounds at once, and the spacing goes on from it.
bool AlsaSpeaker::take_next() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (queued_ == 0) return false;
        next_ = queue_[first_];
        first_ = (first_ + 1) % queue_size;
        --queued_;
    }
    if (cone_.at_rest()) anchor(rendered_ + lead_frames, next_.at_ns);
    next_frame_ = frame_at(next_.at_ns);
    if (next_frame_ < rendered_) {
        anchor(rendered_, next_.at_ns);
        next_frame_ = rendered_;
    }
    has_next_ = true;
    return true;
}

void AlsaSpeaker::anchor(int64_t frame, int64_t ns) {
    anchor_frame_ = frame;
    anchor_ns_ = ns;
}

int64_t AlsaSpeaker::frame_at(int64_t ns) const { return anchor_frame_ + (ns - anchor_ns_) * sample_rate / ns_per_s; }

// Silence is played too, so the stream never stops and a tone starts
// without the device's start-up delay.
void AlsaSpeaker::play() {
    int16_t samples[period_frames];
    for (;;) {
        // In this order: a close comes after the clock's last move, and every
        // change stamped up to now is queued by the time it is read.
        bool closing = closing_;
        int64_t now = now_ns_();
        while (has_next_ || take_next()) {
            if (next_frame_ > rendered_) break;
            if (next_.hz) {
                cone_.sound(next_.hz);
            } else {
                cone_.silence();
            }
            has_next_ = false;
        }
        if (closing && !has_next_ && cone_.at_rest()) return;
        int64_t end = rendered_ + int64_t(period_frames);
        if (has_next_) end = std::min(end, next_frame_);
        if (!device_paces_ && !closing) end = std::min(end, frame_at(now));
        if (end <= rendered_) {
            std::this_thread::sleep_for(clock_wait);
            continue;
        }
        size_t count = size_t(end - rendered_);
        cone_.fill(samples, count);
        if (!write(samples, count, closing)) return;
        rendered_ = end;
    }
}

// Closing drops what the device holds, which would cut the last note short.
void AlsaSpeaker::play_out() {
    auto until = std::chrono::steady_clock::now() + play_out_limit;
    snd_pcm_sframes_t delay;
    while (snd_pcm_delay(pcm_, &delay) == 0 && delay > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(clock_wait);
}

// False when the device is gone, or stalls while closing; the speaker then
// falls silent.
bool AlsaSpeaker::write(const int16_t* samples, size_t count, bool closing) {
    while (count > 0) {
        snd_pcm_sframes_t n = snd_pcm_writei(pcm_, samples, count);
        if (n == -EAGAIN) {
            device_paces_ = true;
            if (snd_pcm_wait(pcm_, device_wait_ms) == 0 && closing) return false;
        } else if (n < 0) {
            if (snd_pcm_recover(pcm_, int(n), 1) < 0) return false;
        } else {
            samples += n;
            count -= size_t(n);
        }
    }
    return true;
}

}  // namespace

// Opened without blocking, so that a busy or missing card fails at once;
// writes stay non-blocking too, so the player always sees a close.
std::unique_ptr<pc::Speaker> open_speaker(const char* device, int64_t (*now_ns)()) {
    snd_lib_error_set_handler(quiet);
    snd_pcm_t* pcm;
    if (snd_pcm_open(&pcm, device, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return nullptr;
    snd_pcm_uframes_t buffer_frames, device_period;
    if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1, sample_rate, 1, latency_us) < 0 ||
        snd_pcm_get_params(pcm, &buffer_frames, &device_period) < 0) {
        snd_pcm_close(pcm);
        return nullptr;
    }
    return std::make_unique<AlsaSpeaker>(pcm, now_ns, buffer_frames);
}

namespace {

std::unique_ptr<pc::Speaker> programs_speaker;

}  // namespace

pc::Speaker* open_sound() {
    static bool opened = false;
    if (!opened) programs_speaker = open_speaker("default", posix::monotonic_ns);
    opened = true;
    return programs_speaker.get();
}

void close_sound() { programs_speaker.reset(); }

}  // namespace host
