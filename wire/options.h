#pragma once

// Options shared by the JSON and YAML codecs.

namespace wire {

// Whether a reader refuses keys that do not name a field of the target.
enum class Strictness { Lenient, Strict };

// JSON output layout: compact, or indented by two blanks a level.
enum class Indent { None, TwoSpaces };

}  // namespace wire
