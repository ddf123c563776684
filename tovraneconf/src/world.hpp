#pragma once

#include "config_tree.hpp"
#include "directories.hpp"
#include "reference_tree.hpp"
#include "tovconf_config.hpp"

namespace tovconf {

// The daemon's shared state, made once at start-up and handed to every handler and session
// operation. Only running_config (by a commit) and reftree (by a reload) are ever replaced.
struct world {
  tovrane1x::config_tree::t running_config;
  tovrane1x::reference_tree::t reftree;
  tovconf_config::t config;
  directories::t dirs;
};

}  // namespace tovconf
