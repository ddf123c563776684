/*
 * Expands the define macro for each message type in one translation unit.
 */
#include "tovcall_pbt.hpp"

namespace tovconf::tovcall_pbt {

TOVCONF_PB_DEFINE_MESSAGE(status)
TOVCONF_PB_DEFINE_MESSAGE(call)
TOVCONF_PB_DEFINE_MESSAGE(commit)

}  // namespace tovconf::tovcall_pbt
