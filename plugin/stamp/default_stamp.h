#pragma once

// The built-in stamp template (UTF-8 SVG) with the placeholders
// "{serialnumber}", "{subject/fullname}", "{since}" and "{until}".
extern const char kDefaultStampSvg[];
