/* /usr/bin/crontab for the benchmarks: lists nothing, installs nothing, and
 * exits at once, so that what is measured is the caller's work. */
int main(void)
{
	return 0;
}
