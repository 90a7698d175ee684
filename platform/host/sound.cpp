#include "platform/host/sound.h"

#include <alsa/asoundlib.h>

#include <atomic>
#include <cerrno>
#include <thread>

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

namespace {

// A pitch change is heard within one chunk plus the device's buffer: short
// enough that a 10 ms click is never lost and notes keep their length.
constexpr unsigned latency_us = 25000;
constexpr size_t chunk_frames = sample_rate / 200;  // 5 ms
constexpr int wait_ms = 100;                        // how soon a stop is seen

// ALSA reports a missing card on standard error, which is our screen.
void quiet(const char*, int, const char*, int, const char*, ...) {}

class AlsaSpeaker : public pc::Speaker {
public:
    bool open();
    ~AlsaSpeaker() override;
    void sound(uint32_t hz) override { hz_ = hz; }
    void silence() override { hz_ = 0; }

private:
    void play();
    bool write_chunk(const int16_t* chunk);

    snd_pcm_t* pcm_ = nullptr;
    std::thread thread_;
    std::atomic<uint32_t> hz_{0};
    std::atomic<bool> running_{false};
};

// Opened without blocking, so that a busy or missing card fails at once;
// writes stay non-blocking too, so the player always sees a stop.
bool AlsaSpeaker::open() {
    snd_lib_error_set_handler(quiet);
    if (snd_pcm_open(&pcm_, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
        pcm_ = nullptr;
        return false;
    }
    if (snd_pcm_set_params(pcm_, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1,
                           sample_rate, 1, latency_us) < 0) {
        snd_pcm_close(pcm_);
        pcm_ = nullptr;
        return false;
    }
    running_ = true;
    thread_ = std::thread(&AlsaSpeaker::play, this);
    return true;
}

AlsaSpeaker::~AlsaSpeaker() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
    if (pcm_) snd_pcm_close(pcm_);
}

// Silence is played too, so the stream never stops and a tone starts
// without the device's start-up delay.
void AlsaSpeaker::play() {
    SquareWave wave;
    int16_t chunk[chunk_frames];
    while (running_) {
        wave.fill(chunk, chunk_frames, hz_);
        if (!write_chunk(chunk)) running_ = false;
    }
}

// False when the device is gone; the speaker then falls silent.
bool AlsaSpeaker::write_chunk(const int16_t* chunk) {
    size_t done = 0;
    while (done < chunk_frames && running_) {
        snd_pcm_sframes_t n = snd_pcm_writei(pcm_, chunk + done, chunk_frames - done);
        if (n == -EAGAIN) {
            snd_pcm_wait(pcm_, wait_ms);
        } else if (n < 0) {
            if (snd_pcm_recover(pcm_, static_cast<int>(n), 1) < 0) return false;
        } else {
            done += static_cast<size_t>(n);
        }
    }
    return true;
}

}  // namespace

pc::Speaker* open_sound() {
    static AlsaSpeaker speaker;
    static const bool opened = speaker.open();
    return opened ? &speaker : nullptr;
}

}  // namespace host
