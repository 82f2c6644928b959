// SPDX-License-Identifier: ISC
// Object ids in what `list -v` prints, which differ from bus to bus.
#ifndef TEST_SUPPORT_OBJECT_IDS_H
#define TEST_SUPPORT_OBJECT_IDS_H

#include <string>

// Every `'NAME' @xxxxxxxx` line with its id, eight lowercase hex digits, as
// `@XXXXXXXX`; a line whose id has another form stays as it is.
std::string with_ids_masked(std::string listing);

#endif
