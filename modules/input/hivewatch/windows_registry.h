// The registry calls of Windows, or their stand-ins.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/api.h"

#ifdef _WIN32
#include <windows.h>

// Windows has always given names as it does now.
inline std::optional<std::string> registry_former_name(std::string_view /*name*/) {
  return std::nullopt;
}
#else
#include "standin/windows/registry/winreg.h"

// The name under which an older build kept what is now called `name`, where it was another.
inline std::optional<std::string> registry_former_name(std::string_view name) {
  return standin_registry_former_name(name);
}
#endif
