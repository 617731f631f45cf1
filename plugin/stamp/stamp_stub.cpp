// The stamp arrives with the SVG renderer; until then there is none.
#include "frame/crypto_pro_plugin.h"

Ref BasePlugin::embedSvgFromMemory(XRef*, const std::string&) { return Ref::INVALID(); }

std::string BasePlugin::getDefaultStamp() const { return {}; }
