#pragma once
// Settings of the platform that the command frame names in more than one
// place.

#include <string_view>

// The version text the entry point hands to Execute; the build sets it
// (cmake -DHALVON_VERSION=v0.59.0).
#ifndef HALVON_VERSION
#define HALVON_VERSION "v0.58.0"
#endif

namespace cli {

/// The platform's domain; annotation keys are formed from it.
inline constexpr std::string_view kPlatformDomain = "halvon.ai";

/// The annotation that marks a command (and everything below it) as local:
/// it talks to no server, so the version watch leaves it alone.
inline constexpr std::string_view kLocalAnnotation = "halvon.ai/local";
inline constexpr std::string_view kLocalAnnotationValue = "true";
static_assert(kLocalAnnotation.substr(0, kPlatformDomain.size()) == kPlatformDomain &&
              kLocalAnnotation.substr(kPlatformDomain.size()) == "/local");

/// The program's name as users type it and as messages name it.
inline constexpr std::string_view kProgramName = "halvon-ai";

}  // namespace cli
