// Built without ALSA: there is no sound output, and the speaker stays silent.
#include "platform/host/sound.h"

namespace host {

pc::Speaker* open_sound() { return nullptr; }
void close_sound() {}

}  // namespace host
