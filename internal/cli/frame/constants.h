#pragma once
// Settings of the platform, and units, that the command layer names in more
// than one place.

#include <cstdint>
#include <string_view>

namespace cli {

/// The platform's domain; annotation keys are formed from it.
inline constexpr std::string_view kPlatformDomain = "halvon.ai";

/// The annotation that marks a command (and everything below it) as local:
/// it talks to no server, so the version watch leaves it alone.
inline constexpr std::string_view kLocalAnnotation = "halvon.ai/local";
inline constexpr std::string_view kLocalAnnotationValue = "true";
static_assert(kLocalAnnotation.substr(0, kPlatformDomain.size()) == kPlatformDomain &&
              kLocalAnnotation.substr(kPlatformDomain.size()) == "/local");

/// Byte units of the sizes and rates the commands show.
inline constexpr int64_t kKiB = 1024;
inline constexpr int64_t kMiB = 1024 * kKiB;
inline constexpr int64_t kGiB = 1024 * kMiB;

/// The program's name as users type it and as messages name it.
inline constexpr std::string_view kProgramName = "halvon-ai";

}  // namespace cli
