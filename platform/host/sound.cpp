#include "platform/host/sound.h"

namespace host {

pc::Speaker* open_sound() { return nullptr; }

}  // namespace host
