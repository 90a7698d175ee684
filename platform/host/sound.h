// The speaker on the host's sound card.
#pragma once

#include "platform/machine/machine.h"

namespace host {

// The square wave of timer channel 2 on the default sound output; null when
// there is none, and the speaker stays silent.
pc::Speaker* open_sound();

}  // namespace host
