// SPDX-License-Identifier: ISC
// Script sessions: one CLI command a line, all against the same bus, so that
// plug-in state carries from line to line.
#include "plugin_host.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace plugin_host {

namespace {

// Reads lines with read(2): the SIGCHLD handler has no SA_RESTART, so a
// child exiting while the session waits for input interrupts the read, which
// is retried unless a stop signal is what interrupted it.
class line_reader {
public:
	explicit line_reader(int fd) : fd_(fd) {}

	// The next line without its newline or a carriage return before it, so
	// that a script saved with CRLF endings runs as its LF twin; false at
	// the end of the input, on a stop signal, or on a read error (then
	// error() is its errno).
	bool next(std::string *line)
	{
		for (;;) {
			size_t newline = pending_.find('\n');
			if (newline != std::string::npos) {
				line->assign(pending_, 0, newline);
				pending_.erase(0, newline + 1);
				drop_carriage_return(line);
				return true;
			}
			if (at_end_) {
				if (pending_.empty())
					return false;
				line->swap(pending_);
				pending_.clear();
				drop_carriage_return(line);
				return true;
			}
			char chunk[4096];
			ssize_t n = read(fd_, chunk, sizeof(chunk));
			if (n > 0) {
				pending_.append(chunk, static_cast<size_t>(n));
			} else if (n == 0) {
				at_end_ = true;
			} else if (errno != EINTR || stop_signal()) {
				error_ = errno == EINTR ? 0 : errno;
				return false;
			}
		}
	}

	int error() const { return error_; }

private:
	static void drop_carriage_return(std::string *line)
	{
		if (!line->empty() && line->back() == '\r')
			line->pop_back();
	}

	int fd_;
	std::string pending_;
	bool at_end_ = false;
	int error_ = 0;
};

}  // namespace

bool split_shell_words(const std::string &line, std::vector<std::string> *words,
		       std::string *written)
{
	words->clear();
	if (written)
		written->clear();
	std::string word;
	bool in_word = false;
	size_t word_start = 0;
	auto end_word = [&](size_t end) {
		if (!in_word)
			return;
		words->push_back(std::move(word));
		word.clear();
		in_word = false;
		if (written) {
			if (!written->empty())
				*written += ' ';
			written->append(line, word_start, end - word_start);
		}
	};
	size_t i = 0;
	const size_t n = line.size();
	while (i < n) {
		char c = line[i];
		if (c == ' ' || c == '\t') {
			end_word(i);
			++i;
			continue;
		}
		if (c == '#' && !in_word)
			break;
		if (!in_word) {
			in_word = true;
			word_start = i;
		}
		if (c == '\'') {
			size_t end = line.find('\'', i + 1);
			if (end == std::string::npos)
				return false;
			word.append(line, i + 1, end - i - 1);
			i = end + 1;
		} else if (c == '"') {
			for (++i;; ++i) {
				if (i >= n)
					return false;
				if (line[i] == '"')
					break;
				if (line[i] == '\\' && i + 1 < n && strchr("$`\"\\", line[i + 1]))
					++i;
				word += line[i];
			}
			++i;
		} else if (c == '\\') {
			if (i + 1 >= n)
				return false;
			word += line[i + 1];
			i += 2;
		} else {
			word += c;
			++i;
		}
	}
	end_word(i);
	return true;
}

int host::run_script(const char *path, script_options options, FILE *out, FILE *err)
{
	const char *name = path ? path : "standard input";
	unique_fd file(path ? open(path, O_RDONLY | O_CLOEXEC) : -1);
	if (path && file.get() < 0) {
		fprintf(err, "plugin-host: %s: %s\n", path, strerror(errno));
		return 1;
	}
	line_reader reader(path ? file.get() : STDIN_FILENO);

	int exit_code = 0;
	unsigned line_number = 0;
	std::string line;
	std::vector<std::string> words;
	std::string written;
	while (!stop_signal() && reader.next(&line)) {
		++line_number;
		if (!split_shell_words(line, &words, &written)) {
			fprintf(err,
				"plugin-host: %s:%u: unterminated quote or trailing backslash\n",
				name, line_number);
			return 2;
		}
		if (words.empty())
			continue;
		// Every command takes this path, whatever it is. What the last
		// line printed is flushed already, so the trace lands between
		// its output and this command's when both streams share a file.
		if (options.trace) {
			fprintf(err, "+ %s\n", written.c_str());
			fflush(err);
		}
		exit_code = run_cli(words, out, err, &options);
		fflush(out);
		fflush(err);
		if (options.stop_on_failure && exit_code != 0)
			break;
	}
	if (int sig = stop_signal())
		return 128 + sig;
	if (reader.error()) {
		fprintf(err, "plugin-host: %s: %s\n", name, strerror(reader.error()));
		return 1;
	}
	return exit_code;
}

}  // namespace plugin_host
