/*
 * Joins the subsystems' command bodies into one list, copied in the order the subsystems are named
 * below, without looking for duplicate names or checking that a row exists.
 */
#include "app/command_table.h"

#include "app/shell_commands.h"
#include "backend/commands.h"
#include "daemon/commands.h"
#include "desktop/commands.h"
#include "preview/commands.h"
#include "terminal/commands.h"
#include "update/commands.h"

namespace hvn {

std::vector<BodyEntry> command_bodies() {
  std::vector<BodyEntry> all;
  for (auto part : {shell_bodies(), daemon_bodies(), backend_bodies(), terminal_bodies(),
                    preview_bodies(), desktop_bodies(), update_bodies()}) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

}  // namespace hvn
