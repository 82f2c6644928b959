// SPDX-License-Identifier: ISC
/* /usr/bin/crontab for the benchmarks: keeps the crontab in one file, lists
 * it with -l (nothing while there is none) and installs a file given as the
 * argument, at once, so that what is measured is the caller's work. */
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

static int copy(int from, int to)
{
	char chunk[4096];
	ssize_t got;
	while ((got = read(from, chunk, sizeof chunk)) > 0)
		if (write(to, chunk, (size_t) got) != got)
			return 1;
	return got < 0;
}

int main(int argc, char **argv)
{
	if (argc != 2)
		return 1;
	const int listing = strcmp(argv[1], "-l") == 0;
	const int from = open(listing ? STAND_IN_CRONTAB : argv[1], O_RDONLY);
	if (from < 0)
		return listing ? 0 : 1;
	const int to = listing ? STDOUT_FILENO
			       : open(STAND_IN_CRONTAB, O_WRONLY | O_CREAT | O_TRUNC, 0600);
	return to < 0 || copy(from, to) || close(to) != 0;
}
