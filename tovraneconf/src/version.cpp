/*
 * Joins the version constant and the legal notice into one text, whose last line end is left to
 * the caller that prints it.
 */
#include "version.hpp"

namespace tovconf::version {

namespace {

constexpr std::string_view legal_notice =
    "Copyright (C) the TovConf developers.\n"
    "\n"
    "This program comes with ABSOLUTELY NO WARRANTY, to the extent permitted by law.\n"
    "See the licence that came with it for the terms of copying and redistribution.";

}  // namespace

std::string version_info() {
  return "TovConf version: " + std::string(version) + "\n" + std::string(legal_notice);
}

}  // namespace tovconf::version
