// The daemon's settings file of any content: the settings, or the error text load returns.
#include "fuzz_support.hpp"
#include "tovconf_config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string file = tovfuzz::scratch().file("tovconfd.conf");
  tovfuzz::write_file(file, tovfuzz::text_of(data, size));
  const auto settings = tovconf::tovconf_config::load(file);
  tovfuzz::check(settings.ok() || !settings.error().empty(), "a refusal says why");
  return 0;
}
