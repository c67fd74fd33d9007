// Dictation: the outside helper `hvn-stt` (one run at a time), its output relayed as `hvn-stt`
// events, and the end of every run reported once.
#pragma once

#include "app/command.h"

#include <filesystem>

namespace hvn::stt {

// Whether stt_start finds a helper it may run under the application's resource folder
// `resources`. Without one (and with no system dictation here) nothing can dictate.
bool helper_installed(const std::filesystem::path& resources);

Reply stt_start(const Call& call);
Reply stt_stop(const Call& call);
Reply stt_cancel(const Call& call);
Reply start_dictation(const Call& call);

}  // namespace hvn::stt
