// SPDX-License-Identifier: ISC
// set_crontab: adds or removes the weekly run of the update program in the
// service account's crontab. The crontab is read and written only through
// the crontab program, as whole lines, replaced only after a listing that
// can be trusted, and listed again after an install, since busybox's
// crontab exits with 0 after a failed or short write.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string_view>

#include "crontab_editor.h"
#include "methods.h"
#include "owners.h"
#include "service_account.h"
#include "temporary_file.h"

#define SCHEDULE_MARKER "# ZOV FOTA"

namespace {

// Run directly, not through a shell: a shell adds failures of its own (126,
// 127, a redirection it cannot make) that look like the program's, and the
// listing's standard error is what tells "no crontab" from a failure.
constexpr char crontab_program[] = "/usr/bin/crontab";
constexpr char temporary_file_template[] = "/tmp/crontab_XXXXXX";
static_assert(sizeof temporary_file_template - 1 <= max_temporary_path_length,
	      "the held temporary file's path must fit");
constexpr char schedule_line_format[] =
	"%d %d * * %d /sbin/zov_fota -i >/dev/null 2>&1 " SCHEDULE_MARKER "\n";
constexpr std::string_view schedule_marker = SCHEDULE_MARKER;
// More than any message of the crontab programs; the rest is read and
// dropped.
constexpr size_t error_text_limit = 1024;
// Far more than Debian's and cronie's crontab take; a listing that goes on
// past it (a broken program) is cut off before it takes the child's memory.
constexpr size_t listing_limit = 8388608;
// read_error of a listing cut off at listing_limit: no read of a pipe
// fails so.
constexpr int listing_too_large = EFBIG;

// Bytes in memory that grow as needed.
class text_buffer {
public:
	// false when memory ran out.
	bool append(std::string_view text)
	{
		if (size_ + text.size() > capacity_) {
			size_t capacity = capacity_ ? capacity_ : 1024;
			while (capacity < size_ + text.size())
				capacity *= 2;
			if (!reallocate(data_, capacity))
				return false;
			capacity_ = capacity;
		}
		if (!text.empty())
			memcpy(data_.get() + size_, text.data(), text.size());
		size_ += text.size();
		return true;
	}

	size_t size() const { return size_; }
	std::string_view text() const { return std::string_view(data_.get(), size_); }

private:
	malloced<char> data_;
	size_t size_ = 0;
	size_t capacity_ = 0;
};

// What a run of the crontab program printed, when it is captured.
struct program_output {
	text_buffer out;
	// The first error_text_limit bytes.
	text_buffer err;
	// Why the output could not be read to its end (errno, or
	// listing_too_large), or 0.
	int read_error = 0;
};

void report_start_failure(int error)
{
	report_failure("Failed to execute crontab command", error);
}

// Reads both outputs to their ends together, so that the program never
// waits on a full pipe that is not being read. At a failure both are closed.
void read_outputs(unique_fd &out, unique_fd &err, program_output &output)
{
	char chunk[4096];
	// poll passes over a negative descriptor: one that reached its end.
	struct pollfd ready[2] = { { out.get(), POLLIN, 0 }, { err.get(), POLLIN, 0 } };
	while (output.read_error == 0 && (ready[0].fd >= 0 || ready[1].fd >= 0)) {
		if (retry_on_interrupt(poll, ready, nfds_t { 2 }, -1) < 0) {
			output.read_error = errno;
			continue;
		}
		for (int i = 0; i < 2; ++i) {
			if (ready[i].revents == 0)
				continue;
			const ssize_t got =
				retry_on_interrupt(read, ready[i].fd, chunk, sizeof chunk);
			if (got <= 0) {
				if (got < 0)
					output.read_error = errno;
				ready[i].fd = -1;
				continue;
			}
			const size_t length = static_cast<size_t>(got);
			if (i == 0) {
				if (output.out.size() + length > listing_limit)
					output.read_error = listing_too_large;
				else if (!output.out.append(std::string_view(chunk, length)))
					output.read_error = ENOMEM;
			} else if (output.err.size() < error_text_limit) {
				const size_t room = error_text_limit - output.err.size();
				output.err.append(
					std::string_view(chunk, length < room ? length : room));
			}
		}
	}
	out.reset();
	err.reset();
}

// Runs the crontab program with its one argument and environment in a child
// of this process, with standard output and error captured into output when
// it is given, else this process's own. false when it could not be started,
// with the reason on standard error; else its wait status is in *status.
bool run_crontab(const char *argument, char *const *environment, program_output *output,
		 int *status)
{
	// The child tells an exec that failed through this pipe, which closes
	// by itself at one that worked.
	pipe_ends exec_failure, out, err;
	if (!exec_failure.open() || (output && (!out.open() || !err.open()))) {
		report_start_failure(errno);
		return false;
	}
	char *const args[] = { const_cast<char *>(crontab_program), const_cast<char *>(argument),
			       nullptr };
	const pid_t program = fork();
	if (program == 0) {
		if (output) {
			dup2(out.write.get(), STDOUT_FILENO);
			dup2(err.write.get(), STDERR_FILENO);
		}
		execve(crontab_program, args, environment);
		const int error = errno;
		retry_on_interrupt(write, exec_failure.write.get(), &error, sizeof error);
		_exit(127);
	}
	if (program < 0) {
		report_start_failure(errno);
		return false;
	}
	exec_failure.write.reset();
	out.write.reset();
	err.write.reset();
	if (output) {
		read_outputs(out.read, err.read, *output);
		// Output that is no longer read must not keep the program, and
		// the wait, going.
		if (output->read_error != 0)
			kill(program, SIGKILL);
	}
	int exec_error = 0;
	const ssize_t got =
		retry_on_interrupt(read, exec_failure.read.get(), &exec_error, sizeof exec_error);
	if (reap_child(program, status) < 0) {
		report_failure("Failed to wait for crontab command", errno);
		return false;
	}
	if (got == static_cast<ssize_t>(sizeof exec_error)) {
		report_start_failure(exec_error);
		return false;
	}
	return true;
}

bool exited_with(int status, int code)
{
	return WIFEXITED(status) && WEXITSTATUS(status) == code;
}

// Whether text holds part at offset at. (Plain memcmp: the standard
// library's free templates would be exported from the plug-in where the
// compiler does not inline them. An empty text may have no buffer at all,
// which memcmp must not get.)
bool holds_at(std::string_view text, size_t at, std::string_view part)
{
	return at <= text.size() && part.size() <= text.size() - at &&
	       (part.empty() || memcmp(text.data() + at, part.data(), part.size()) == 0);
}

// Whether text holds part anywhere.
bool holds(std::string_view text, std::string_view part)
{
	// An empty listing may have no buffer at all, which memmem must not get.
	return text.size() >= part.size() &&
	       memmem(text.data(), text.size(), part.data(), part.size());
}

// Whether err is exactly the "no crontab" of Debian's cron and cronie (the
// first) or of busybox (the second) for user_name. Neither program
// translates them.
bool says_no_crontab(std::string_view err, std::string_view user_name)
{
	static constexpr std::string_view messages[][2] = {
		{ "no crontab for ", "\n" },
		{ "crontab: can't open '", "': No such file or directory\n" },
	};
	if (user_name.empty())
		return false;
	for (const auto &[before, after] : messages) {
		if (err.size() == before.size() + user_name.size() + after.size() &&
		    holds_at(err, 0, before) && holds_at(err, before.size(), user_name) &&
		    holds_at(err, before.size() + user_name.size(), after))
			return true;
	}
	return false;
}

// Where the line of text that starts at at ends: past its newline, or at
// the end of the text.
size_t line_end(std::string_view text, size_t at)
{
	const void *newline = memchr(text.data() + at, '\n', text.size() - at);
	return newline ? static_cast<size_t>(static_cast<const char *>(newline) - text.data()) + 1
		       : text.size();
}

// How many bytes of a listing are Debian's header, which its crontab writes
// above every crontab it installs and lists under CRONTAB_NOHEADER=N: the
// first three lines when they are exactly that header, else none. Any other
// leading comment is the account's own.
size_t debian_header_size(std::string_view listing)
{
	static constexpr std::string_view first_line =
		"# DO NOT EDIT THIS FILE - edit the master and reinstall.\n";
	// "# (FILE installed on DATE)", then "# (Cron version -- ID)".
	static constexpr std::string_view starts[] = { "# (", "# (Cron version -- " };
	static constexpr std::string_view line_tail = ")\n";
	if (!holds_at(listing, 0, first_line))
		return 0;
	size_t at = first_line.size();
	for (size_t i = 0; i < 2; ++i) {
		const size_t end = line_end(listing, at);
		const std::string_view line(listing.data() + at, end - at);
		if (line.size() < starts[i].size() + line_tail.size() ||
		    !holds_at(line, 0, starts[i]) ||
		    !holds_at(line, line.size() - line_tail.size(), line_tail) ||
		    (i == 0 && !holds(line, " installed on ")))
			return 0;
		at = end;
	}
	return at;
}

// One line for a listing that failed: the program's own first line, or how
// it ended when it said nothing.
void report_failed_listing(int status, std::string_view err)
{
	for (size_t at = 0; at < err.size();) {
		const size_t end = line_end(err, at);
		size_t length = end - at;
		while (length > 0 && (err[at + length - 1] == '\n' || err[at + length - 1] == '\r'))
			--length;
		if (length > 0) {
			// A NUL would end the reason where it stands, another control
			// byte could garble the terminal: each shows as '?'.
			char reason[error_text_limit];
			for (size_t i = 0; i < length; ++i) {
				const unsigned char byte = static_cast<unsigned char>(err[at + i]);
				reason[i] = (byte < ' ' && byte != '\t') || byte == 0x7f
						    ? '?'
						    : static_cast<char>(byte);
			}
			fprintf(stderr, "Failed to list crontab: %.*s\n", static_cast<int>(length),
				reason);
			return;
		}
		at = end;
	}
	if (WIFSIGNALED(status))
		fprintf(stderr, "Failed to list crontab: signal %d\n", WTERMSIG(status));
	else
		fprintf(stderr, "Failed to list crontab: exit code %d\n", WEXITSTATUS(status));
}

// Lists the crontab of user, the user this process is, into listed.out and
// *lines, the account's own lines of it. Exit 0 is a listing; exit 1 with no
// output and the program's "no crontab" is an empty one; any other end means
// the lines were not all seen: false, with the reason on standard error.
bool list_crontab(const child_user &user, program_output &listed, std::string_view *lines)
{
	// Without it Debian's crontab hides up to three leading comment lines,
	// whatever they say, and the next install would lose them.
	char *environment[program_environment_size + 2] = { const_cast<char *>(
		"CRONTAB_NOHEADER=N") };
	memcpy(environment + 1, user.environment, (program_environment_size + 1) * sizeof(char *));
	int status;
	if (!run_crontab("-l", environment, &listed, &status))
		return false;
	if (listed.read_error == listing_too_large) {
		fprintf(stderr, "Failed to list crontab: larger than %zu bytes\n", listing_limit);
		return false;
	}
	if (listed.read_error != 0) {
		report_failure("Failed to list crontab", listed.read_error);
		return false;
	}
	if (exited_with(status, 0) || (exited_with(status, 1) && listed.out.size() == 0 &&
				       says_no_crontab(listed.err.text(), user.name))) {
		*lines = listed.out.text();
		lines->remove_prefix(debian_header_size(*lines));
		return true;
	}
	report_failed_listing(status, listed.err.text());
	return false;
}

// The marker has no newline: a line holds it exactly when the text does.
bool holds_marker(std::string_view text)
{
	return holds(text, schedule_marker);
}

bool write_all(int fd, std::string_view text)
{
	while (!text.empty()) {
		const ssize_t written = retry_on_interrupt(write, fd, text.data(), text.size());
		if (written < 0)
			return false;
		text.remove_prefix(static_cast<size_t>(written));
	}
	return true;
}

// The file the crontab program installs from: removed when its owner goes.
class temporary_crontab {
public:
	temporary_crontab() = default;
	~temporary_crontab()
	{
		if (path_[0] != '\0')
			remove_temporary_file();
	}
	temporary_crontab(const temporary_crontab &) = delete;
	temporary_crontab &operator=(const temporary_crontab &) = delete;

	// Creates the file with text in it: false with the reason on standard
	// error.
	bool write(std::string_view text)
	{
		char path[sizeof temporary_file_template];
		memcpy(path, temporary_file_template, sizeof path);
		unique_fd file(create_temporary_file(path));
		if (!file) {
			report_failure("Failed to create temp file", errno);
			return false;
		}
		memcpy(path_, path, sizeof path_);
		// A short write would install a crontab without the account's last
		// lines.
		if (!write_all(file.get(), text) || close(file.release()) != 0) {
			report_failure("Failed to write temp file", errno);
			return false;
		}
		return true;
	}

	const char *path() const { return path_; }

private:
	char path_[sizeof temporary_file_template] = "";
};

enum class install_end {
	// The crontab program took the file, and a new listing shows exactly
	// what it held.
	shown,
	// It took the file, but a new listing shows something else,
	differs,
	// or could not be had (the reason is on standard error).
	not_listed,
	// It could not be started, or exited otherwise: its own words are on
	// standard error.
	refused,
	// The file could not be written: nothing was handed over.
	not_written
};

// Hands text to the crontab program through a temporary file, with the
// program's messages on this process's standard error, and lists the
// crontab again when the program says it took it.
install_end install_and_list(const child_user &user, std::string_view text)
{
	{
		temporary_crontab file;
		if (!file.write(text))
			return install_end::not_written;
		int status;
		if (!run_crontab(file.path(), user.environment, nullptr, &status) ||
		    !exited_with(status, 0))
			return install_end::refused;
	}
	program_output listed;
	std::string_view lines;
	if (!list_crontab(user, listed, &lines))
		return install_end::not_listed;
	return lines.size() == text.size() && holds_at(lines, 0, text) ? install_end::shown
								       : install_end::differs;
}

// When the weekly run starts for a call now, worked out before the fork:
// the time zone is read from a file, under a lock of the C library's. false
// with the reason on standard error.
bool schedule_for_now(schedule_time *when)
{
	const time_t now = time(nullptr);
	struct tm local;
	if (!localtime_r(&now, &local)) {
		report_failure("Failed to read the local time", errno);
		return false;
	}
	// Seeded by the time, with a generator of its own: srand would reseed
	// the one that the rest of the host draws from.
	unsigned seed = static_cast<unsigned>(now);
	*when = schedule_time_at(local, static_cast<unsigned>(rand_r(&seed)));
	return true;
}

// The new crontab: lines but those that hold the marker, which stay whole
// and in order, a last one without newline included; or with when, all of
// lines and the schedule line. false when memory ran out.
bool draft_crontab(std::string_view lines, const schedule_time *when, text_buffer &draft)
{
	if (!when) {
		size_t unwritten = 0;
		for (size_t at = 0; at < lines.size();) {
			const size_t end = line_end(lines, at);
			if (holds_marker(std::string_view(lines.data() + at, end - at))) {
				if (!draft.append(std::string_view(lines.data() + unwritten,
								   at - unwritten)))
					return false;
				unwritten = end;
			}
			at = end;
		}
		return draft.append(
			std::string_view(lines.data() + unwritten, lines.size() - unwritten));
	}
	char schedule_line[96];
	const int length = snprintf(schedule_line, sizeof schedule_line, schedule_line_format,
				    when->minute, when->hour, when->weekday);
	// Appended to a last line without newline, the schedule would merge
	// with the account's own job.
	return draft.append(lines) &&
	       (lines.empty() || lines.back() == '\n' || draft.append("\n")) &&
	       draft.append(std::string_view(schedule_line, static_cast<size_t>(length)));
}

// Lists the crontab once and installs it changed only when the change does
// something: with when, the schedule line added unless a line holds the
// marker; without, every line that holds the marker removed. An install is
// listed again: one that does not show what was drafted is undone with the
// first listing's lines.
int edit_crontab(const child_user &user, const schedule_time *when)
{
	program_output listed;
	std::string_view lines;
	if (!list_crontab(user, listed, &lines))
		return -1;
	if (holds_marker(lines) == (when != nullptr))
		return 0;

	text_buffer draft;
	if (!draft_crontab(lines, when, draft)) {
		report_failure("Failed to write temp file", ENOMEM);
		return -1;
	}
	switch (install_and_list(user, draft.text())) {
	case install_end::shown:
		return 0;
	case install_end::not_written:
		return -1;
	case install_end::refused:
		fputs("Failed to apply new crontab\n", stderr);
		return -1;
	case install_end::differs:
		fputs("Failed to apply new crontab: the installed crontab differs\n", stderr);
		break;
	case install_end::not_listed:
		break;
	}
	// The account's lines back as the first listing showed them.
	if (install_and_list(user, lines) != install_end::shown)
		fputs("Failed to restore crontab\n", stderr);
	return -1;
}

}  // namespace

schedule_time schedule_time_at(const struct tm &now, unsigned random_value)
{
	schedule_time when = { static_cast<int>(random_value % 60), now.tm_hour + 1, now.tm_wday };
	if (when.hour == 24) {
		when.hour = 0;
		when.weekday = (when.weekday + 1) % 7;
	}
	return when;
}

int crontab_add_entry(const child_user &user, const schedule_time &when)
{
	return edit_crontab(user, &when);
}

int crontab_remove_entry(const child_user &user)
{
	return edit_crontab(user, nullptr);
}

int set_crontab(struct ubus_context *, struct ubus_object *, struct ubus_request_data *,
		const char *, struct blob_attr *msg)
{
	struct blob_attr *tb[__SET_CRONTAB_MAX];
	parse_arguments(set_crontab_policy, tb, msg);
	// Without a boolean "enable" there is nothing the child could do.
	if (!tb[SET_CRONTAB_ENABLE])
		return UBUS_STATUS_UNKNOWN_ERROR;
	const bool enable = blobmsg_get_u8(tb[SET_CRONTAB_ENABLE]) != 0;
	schedule_time when = {};
	if (enable && !schedule_for_now(&when))
		return UBUS_STATUS_UNKNOWN_ERROR;
	return run_as_service_account([enable, when](const child_user &user) {
		const int result =
			enable ? crontab_add_entry(user, when) : crontab_remove_entry(user);
		return result < 0 ? 1 : 0;
	});
}
