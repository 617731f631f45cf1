/*
 * Hands out the built-in SVG stamp template as a std::string.
 */
#include "frame/crypto_pro_plugin.h"
#include "stamp/default_stamp.h"

std::string BasePlugin::getDefaultStamp() const { return kDefaultStampSvg; }
