// The plug-in's texts are looked up in its own domain; the host's default
// domain is never changed.
#pragma once

#include <libintl.h>

inline constexpr const char* kPluginTextDomain = "vexil-gost-crypto-plugins";

inline const char* tr(const char* msgid) { return dgettext(kPluginTextDomain, msgid); }
