// SPDX-License-Identifier: ISC
// The crontab editor behind set_crontab. Its routines run in the child of
// run_as_service_account and edit, through /usr/bin/crontab, the crontab of
// whoever the child is.
#ifndef FOTA_CRONTAB_EDITOR_H
#define FOTA_CRONTAB_EDITOR_H

#include <time.h>

// The user a child of run_as_service_account is (service_account.h).
struct child_user;

// When the weekly run of the update program starts: minute, hour, and
// weekday with 0 for Sunday.
struct schedule_time {
	int minute;
	int hour;
	int weekday;
};

// The schedule for a call at local time now: in the hour after now (past
// midnight on the next weekday) at minute random_value % 60.
schedule_time schedule_time_at(const struct tm &now, unsigned random_value);

// Each routine lists the crontab once, and installs a new one only when it
// changes, then lists it again to check it. user is the user the process
// is, whose missing crontab the crontab program reports by name, and whose
// environment the program gets. Failures are reported on standard error.

// Adds the schedule line for when unless a line holds the marker: 0, or -1
// with the crontab left as it was, or put back as it was listed.
int crontab_add_entry(const child_user &user, const schedule_time &when);

// Removes every line that holds the marker: 0, or -1 with the crontab left
// as it was, or put back as it was listed.
int crontab_remove_entry(const child_user &user);

#endif
