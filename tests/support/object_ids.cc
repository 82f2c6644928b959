// SPDX-License-Identifier: ISC
#include "object_ids.h"

#include <cctype>

// Walks the listing line by line and masks ids in place; the mask is as long as the id, so end
// stays valid after a replacement.
std::string with_ids_masked(std::string listing)
{
	size_t line = 0;
	while (line < listing.size()) {
		size_t end = listing.find('\n', line);
		if (end == std::string::npos)
			end = listing.size();
		size_t at = listing.rfind("' @", end);
		// rfind may match on an earlier line, hence at >= line.
		if (listing[line] == '\'' && at != std::string::npos && at >= line &&
		    end - (at + 3) == 8) {
			bool hex = true;
			for (size_t i = at + 3; i < end; ++i)
				hex = hex && isxdigit(static_cast<unsigned char>(listing[i])) &&
				      !isupper(static_cast<unsigned char>(listing[i]));
			if (hex)
				listing.replace(at + 3, 8, "XXXXXXXX");
		}
		line = end + 1;
	}
	return listing;
}
