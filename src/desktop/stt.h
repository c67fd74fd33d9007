// Dictation: the outside helper `hvn-stt` (one run at a time), its output relayed as `hvn-stt`
// events, and the end of every run reported once.
#pragma once

#include "app/command.h"

namespace hvn::stt {

Reply stt_start(const Call& call);
Reply stt_stop(const Call& call);
Reply stt_cancel(const Call& call);
Reply start_dictation(const Call& call);

}  // namespace hvn::stt
