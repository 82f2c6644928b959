// SPDX-License-Identifier: ISC
// What the bus daemon adds to each copy of a message it delivers, as a test
// states it independently of the code under test.
#ifndef TEST_SUPPORT_SENDER_ATTRIBUTES_H
#define TEST_SUPPORT_SENDER_ATTRIBUTES_H

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstring>
#include <string>

// The sender's user and group names as string attributes (a head, the name
// and its NUL, padded): 24 bytes for root and root. A name the user database
// lacks counts as the id's decimal digits.
inline size_t sender_attributes_size()
{
	auto attribute = [](const char *name, unsigned long id) {
		const size_t len = name ? strlen(name) : std::to_string(id).size();
		return (4 + len + 1 + 3) / 4 * 4;
	};
	const passwd *user = getpwuid(geteuid());
	const group *primary = getgrgid(getegid());
	return attribute(user ? user->pw_name : nullptr, geteuid()) +
	       attribute(primary ? primary->gr_name : nullptr, getegid());
}

#endif
