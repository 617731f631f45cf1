// Poppler's shared library keeps AutoFreeMemStream's out-of-line members to
// itself; the host library provides them for its users.
#include <Object.h>
#include <Stream.h>
#include <goo/gmem.h>

AutoFreeMemStream::~AutoFreeMemStream() { gfree(buf); }

bool AutoFreeMemStream::isFilterRemovalForbidden() const { return filterRemovalForbidden; }

void AutoFreeMemStream::setFilterRemovalForbidden(bool forbidden) { filterRemovalForbidden = forbidden; }
