// set_crontab: adds or removes the weekly run of the update program in the
// service account's crontab. The crontab is read and written only through
// the crontab program, as whole lines, and replaced only after a listing
// that can be trusted.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string_view>

#include "crontab_editor.h"
#include "fota_state.h"

#define SCHEDULE_MARKER "# ZOV FOTA"

namespace {

constexpr char list_command[] = "/usr/bin/crontab -l 2>/dev/null";
constexpr char install_command_format[] = "/usr/bin/crontab %s";
constexpr char temporary_file_template[] = "/tmp/crontab_XXXXXX";
constexpr char schedule_line_format[] =
	"%d %d * * %d /sbin/zov_fota -i >/dev/null 2>&1 " SCHEDULE_MARKER "\n";
constexpr std::string_view schedule_marker = SCHEDULE_MARKER;

struct stream_closer {
	void operator()(FILE *stream) const
	{
		const int saved = errno;
		fclose(stream);
		errno = saved;
	}
};

// The buffer that getline grows as long lines need it.
struct line_buffer {
	line_buffer() = default;
	~line_buffer() { free(data); }
	line_buffer(const line_buffer &) = delete;
	line_buffer &operator=(const line_buffer &) = delete;

	char *data = nullptr;
	size_t capacity = 0;
};

// The account's other lines, held in memory from the listing until the
// draft is written, so that one listing both checks and copies the crontab.
class listed_lines {
public:
	listed_lines() = default;
	~listed_lines() { free(data_); }
	listed_lines(const listed_lines &) = delete;
	listed_lines &operator=(const listed_lines &) = delete;

	// false when memory ran out.
	bool append(std::string_view text)
	{
		if (size_ + text.size() > capacity_) {
			size_t capacity = capacity_ ? capacity_ : 1024;
			while (capacity < size_ + text.size())
				capacity *= 2;
			char *grown = static_cast<char *>(realloc(data_, capacity));
			if (!grown)
				return false;
			data_ = grown;
			capacity_ = capacity;
		}
		memcpy(data_ + size_, text.data(), text.size());
		size_ += text.size();
		return true;
	}

	std::string_view text() const { return std::string_view(data_, size_); }

private:
	char *data_ = nullptr;
	size_t size_ = 0;
	size_t capacity_ = 0;
};

bool holds_marker(std::string_view line)
{
	return line.find(schedule_marker) != std::string_view::npos;
}

// The new crontab while it is written: a temporary file that is removed
// when the draft goes, installed or not.
class crontab_draft {
public:
	crontab_draft() = default;
	~crontab_draft()
	{
		if (path_[0] != '\0') {
			const int saved = errno;
			unlink(path_);
			errno = saved;
		}
	}
	crontab_draft(const crontab_draft &) = delete;
	crontab_draft &operator=(const crontab_draft &) = delete;

	// false with the reason on standard error.
	bool create()
	{
		char path[sizeof temporary_file_template];
		memcpy(path, temporary_file_template, sizeof path);
		const int fd = mkstemp(path);
		if (fd < 0) {
			fprintf(stderr, "Failed to create temp file: %s\n", strerror(errno));
			return false;
		}
		memcpy(path_, path, sizeof path_);
		stream_.reset(fdopen(fd, "w"));
		if (!stream_) {
			const int error = errno;
			close(fd);
			fprintf(stderr, "Failed to open temp file: %s\n", strerror(error));
			return false;
		}
		return true;
	}

	void append(std::string_view text)
	{
		if (text.empty() || write_error_ != 0)
			return;
		if (fwrite(text.data(), 1, text.size(), stream_.get()) != text.size())
			write_error_ = errno;
	}

	// Hands the file to the crontab program: 0, or -1 with the reason on
	// standard error.
	int install()
	{
		// A short write would install a crontab without the account's last
		// lines.
		if (fclose(stream_.release()) != 0 && write_error_ == 0)
			write_error_ = errno;
		if (write_error_ != 0) {
			fprintf(stderr, "Failed to write temp file: %s\n", strerror(write_error_));
			return -1;
		}
		char command[256];
		snprintf(command, sizeof command, install_command_format, path_);
		if (system(command) != 0) {
			fputs("Failed to apply new crontab\n", stderr);
			return -1;
		}
		return 0;
	}

private:
	char path_[sizeof temporary_file_template] = "";
	std::unique_ptr<FILE, stream_closer> stream_;
	int write_error_ = 0;
};

// Both crontab programs say "no crontab" with exit code 1 and nothing on
// standard output. Any other end (the shell's 126 or 127, its 2 when it cannot
// redirect, a signal) means the lines were not all seen: false, with the end
// on standard error.
bool listing_ended_well(int status, bool had_output)
{
	if (WIFSIGNALED(status)) {
		fprintf(stderr, "Failed to list crontab: signal %d\n", WTERMSIG(status));
		return false;
	}
	const int code = WEXITSTATUS(status);
	if (code == 0 || (code == 1 && !had_output))
		return true;
	fprintf(stderr, "Failed to list crontab: exit code %d\n", code);
	return false;
}

// Lists the crontab and hands each whole line, with its newline when it has
// one, to take_line, which returns false to stop the listing there. False
// when the lines were not all seen up to there, with the reason on standard
// error.
template <typename LineHandler>
bool list_crontab(LineHandler &&take_line)
{
	FILE *output = popen(list_command, "r");
	if (!output) {
		fprintf(stderr, "Failed to execute crontab command: %s\n", strerror(errno));
		return false;
	}
	line_buffer line;
	bool had_output = false;
	bool stopped = false;
	ssize_t length;
	while (!stopped && (length = getline(&line.data, &line.capacity, output)) >= 0) {
		had_output = true;
		stopped = !take_line(std::string_view(line.data, static_cast<size_t>(length)));
	}
	const bool read_to_end = feof(output) != 0;
	const int read_error = errno;
	const int status = pclose(output);
	// Once the reader stops, the program may die of SIGPIPE: what it had
	// to say was heard.
	if (stopped)
		return true;
	if (!read_to_end) {
		fprintf(stderr, "Failed to list crontab: %s\n", strerror(read_error));
		return false;
	}
	if (status < 0) {
		fprintf(stderr, "Failed to list crontab: %s\n", strerror(errno));
		return false;
	}
	return listing_ended_well(status, had_output);
}

enum class marker_search { found, absent, failed };

// Lists the crontab into others without the lines that hold the marker.
// stop_at_marker ends the listing at the first such line, when the caller
// needs no more.
marker_search read_crontab(listed_lines &others, bool stop_at_marker)
{
	bool found = false;
	bool out_of_memory = false;
	const bool listed = list_crontab([&](std::string_view line) {
		if (holds_marker(line)) {
			found = true;
			return !stop_at_marker;
		}
		out_of_memory = !others.append(line);
		return !out_of_memory;
	});
	if (out_of_memory) {
		fputs("Failed to list crontab: out of memory\n", stderr);
		return marker_search::failed;
	}
	if (!listed)
		return marker_search::failed;
	return found ? marker_search::found : marker_search::absent;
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

int crontab_add_entry()
{
	listed_lines others;
	const marker_search search = read_crontab(others, true);
	if (search != marker_search::absent)
		return search == marker_search::found ? 0 : -1;

	const time_t now = time(nullptr);
	srand(static_cast<unsigned>(now));
	const unsigned random_value = static_cast<unsigned>(rand());
	struct tm local;
	if (!localtime_r(&now, &local)) {
		fprintf(stderr, "Failed to read the local time: %s\n", strerror(errno));
		return -1;
	}
	const schedule_time when = schedule_time_at(local, random_value);

	crontab_draft draft;
	if (!draft.create())
		return -1;
	const std::string_view lines = others.text();
	draft.append(lines);
	// Appended to a last line without newline, the schedule would merge
	// with the account's own job.
	if (!lines.empty() && lines.back() != '\n')
		draft.append("\n");
	char schedule_line[96];
	const int length = snprintf(schedule_line, sizeof schedule_line, schedule_line_format,
				    when.minute, when.hour, when.weekday);
	draft.append(std::string_view(schedule_line, static_cast<size_t>(length)));
	return draft.install();
}

int crontab_remove_entry()
{
	listed_lines others;
	const marker_search search = read_crontab(others, false);
	if (search != marker_search::found)
		return search == marker_search::absent ? 0 : -1;
	crontab_draft draft;
	if (!draft.create())
		return -1;
	draft.append(others.text());
	return draft.install();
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
	return run_as_service_account([enable] {
		return (enable ? crontab_add_entry() : crontab_remove_entry()) < 0 ? 1 : 0;
	});
}
