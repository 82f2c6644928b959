// SPDX-License-Identifier: ISC
// The schedule time as a function of the local time of the call and the
// random value.
#include <gtest/gtest.h>

#include "crontab_editor.h"

namespace {

struct schedule_case {
	int hour, min, wday;
	unsigned random_value;
	schedule_time expected;
};

TEST(ScheduleTime, HourAfterTheCallOnItsWeekday)
{
	const schedule_case cases[] = {
		{ 23, 40, 6, 0, { 0, 0, 0 } },   // Saturday 23:40: Sunday 0:xx
		{ 10, 5, 3, 0, { 0, 11, 3 } },   // Wednesday 10:05
		{ 23, 0, 3, 0, { 0, 0, 4 } },    // Wednesday 23:00: Thursday
		{ 0, 0, 0, 0, { 0, 1, 0 } },     // Sunday midnight
		{ 22, 59, 6, 0, { 0, 23, 6 } },  // Saturday 22:59: still Saturday
		{ 12, 0, 1, 59, { 59, 13, 1 } },
		{ 12, 0, 1, 60, { 0, 13, 1 } },
		{ 12, 0, 1, 125, { 5, 13, 1 } },
		{ 12, 0, 1, 2147483647u, { 7, 13, 1 } },  // RAND_MAX of glibc
		{ 12, 0, 1, 4294967295u, { 15, 13, 1 } },
	};
	for (const schedule_case &c : cases) {
		struct tm now = {};
		now.tm_hour = c.hour;
		now.tm_min = c.min;
		now.tm_wday = c.wday;
		const schedule_time got = schedule_time_at(now, c.random_value);
		EXPECT_EQ(got.minute, c.expected.minute) << c.hour << ":" << c.min << " day "
							 << c.wday << " random " << c.random_value;
		EXPECT_EQ(got.hour, c.expected.hour) << c.hour << ":" << c.min << " day " << c.wday;
		EXPECT_EQ(got.weekday, c.expected.weekday)
			<< c.hour << ":" << c.min << " day " << c.wday;
	}
}

}  // namespace
