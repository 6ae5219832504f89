// The discovery announcement as a bus reads it: the text "version port",
// sent as "%d %u\n". Internal to the library, not exported.
#pragma once

namespace zarn_discovery {

// ParseAnnouncement: reads "version port" from text (NUL-terminated) the way
// the conversion "%d %u" does: white space before each number is skipped
// and anything after the port is ignored. Unlike that conversion it has no
// undefined results: a version outside int saturates, a port is strtoul's
// result cut to unsigned. Returns false, leaving version and port untouched,
// unless both numbers were read.
bool ParseAnnouncement(const char* text, int& version, unsigned& port);

}  // namespace zarn_discovery
