// The content every seed signature of the CAdES targets signs.
#pragma once

inline constexpr char kSignedContent[] = "vexilcsp fuzzing: the signed content\n";
