// SPDX-License-Identifier: ISC
// Replays the recorded ubus CLI transcript against plugin-host and the demo
// plug-in: same standard output, standard error and exit code, case by case.
// Usage: host_cli_golden_test TRANSCRIPT
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "child_process.h"
#include "object_ids.h"
#include "plugin_host.h"

namespace {

// Turns recorded CLI cases into runs of a fresh host process and compares the results. main sets
// this path before RUN_ALL_TESTS, and the test passes it to read_transcript, which cuts the text
// into cases and decodes their quoted bytes. host_arguments then reduces a recorded command to the
// words the host takes, and needs_bus_daemon drops cases the in-process bus cannot reproduce.
// Standard output is compared after with_ids_masked on both sides, and error output after
// with_host_usage on the recorded side.
const char *transcript_path;

struct transcript_case {
	std::string title;
	std::string command;
	bool stderr_is_terminal = false;
	// Set when a stdout line decoded. The test asserts it, so a case without one is not compared
	// with an empty output by accident.
	bool has_bytes = false;
	std::string out;
	std::string err;
	// -1 stands for no exit line yet; read_transcript takes such a line while this is negative,
	// and the test requires 0 or more.
	int exit_code = -1;
};

// The transcript quotes bytes as a Python bytes literal.
bool decode_bytes_literal(const std::string &literal, std::string *bytes)
{
	// The shortest literal, b'', has three characters, so this also keeps indexes 0 and 1 in
	// range.
	if (literal.size() < 3 || literal[0] != 'b' || (literal[1] != '\'' && literal[1] != '"'))
		return false;
	const char quote = literal[1];
	bytes->clear();
	for (size_t i = 2; i < literal.size(); ++i) {
		char c = literal[i];
		// An unescaped quote must be the last character: b'a' ends at index 3 of 4 and passes,
		// b'a'b is refused.
		if (c == quote)
			return i + 1 == literal.size();
		if (c != '\\') {
			*bytes += c;
			continue;
		}
		if (++i >= literal.size())
			return false;
		switch (literal[i]) {
		case 'n':
			*bytes += '\n';
			break;
		case 't':
			*bytes += '\t';
			break;
		case 'r':
			*bytes += '\r';
			break;
		case '\\':
			*bytes += '\\';
			break;
		case '\'':
			*bytes += '\'';
			break;
		case '"':
			*bytes += '"';
			break;
		case 'x':
			// Both hex digits must lie inside the string. After them i moves on by two, so \x1b
			// adds the single byte 27.
			if (i + 2 >= literal.size() || !isxdigit(literal[i + 1]) ||
			    !isxdigit(literal[i + 2]))
				return false;
			*bytes +=
				static_cast<char>(std::stoi(literal.substr(i + 1, 2), nullptr, 16));
			i += 2;
			break;
		default:
			return false;
		}
	}
	return false;
}

bool starts_with(const std::string &text, const std::string &prefix)
{
	return text.compare(0, prefix.size(), prefix) == 0;
}

std::vector<transcript_case> read_transcript(const char *path)
{
	std::ifstream file(path);
	std::vector<transcript_case> cases;
	transcript_case current;
	bool in_case = false;
	std::string line;
	// Keeps the current case if it has a command, then resets it. Besides each separator, the end
	// of the file needs a call, or the last case would be lost.
	auto close_case = [&] {
		if (in_case && !current.command.empty())
			cases.push_back(current);
		current = transcript_case();
		in_case = false;
	};
	while (std::getline(file, line)) {
		if (starts_with(line, "=====")) {
			close_case();
			in_case = true;
		} else if (!in_case) {
			continue;
		} else if (starts_with(line, "# ") && current.title.empty()) {
			current.title = line.substr(2);
			current.stderr_is_terminal =
				line.find("[stderr is a TTY]") != std::string::npos;
		} else if (starts_with(line, "$ ") && current.command.empty()) {
			current.command = line.substr(2);
		} else if (starts_with(line, "stdout bytes: ")) {
			current.has_bytes = decode_bytes_literal(line.substr(14), &current.out);
			EXPECT_TRUE(current.has_bytes) << current.title << ": " << line;
		} else if (starts_with(line, "stderr bytes: ")) {
			EXPECT_TRUE(decode_bytes_literal(line.substr(14), &current.err))
				<< current.title << ": " << line;
		} else if (starts_with(line, "exit: ") && current.exit_code < 0) {
			current.exit_code = atoi(line.c_str() + 6);
		}
	}
	close_case();
	return cases;
}

// The recorded case's arguments without the program name and the socket.
std::vector<std::string> host_arguments(const std::string &command)
{
	std::vector<std::string> words;
	EXPECT_TRUE(plugin_host::split_shell_words(command, &words)) << command;
	std::vector<std::string> args;
	// Index 0 is the program name, and -s goes together with its value: "ubus -s /tmp/x list"
	// leaves just "list".
	for (size_t i = 1; i < words.size(); ++i) {
		if (words[i] == "-s" && i + 1 < words.size())
			++i;
		else
			args.push_back(words[i]);
	}
	return args;
}

// Timeouts and the bus's size limit need a real bus daemon; the host's own
// tests cover what it does instead.
bool needs_bus_daemon(const std::vector<std::string> &args)
{
	for (const std::string &arg : args) {
		if (arg == "-t" || arg == "sleep" || arg == "big")
			return true;
	}
	return false;
}

// Where the CLI prints its usage text, the host prints its own.
std::string with_host_usage(std::string err)
{
	size_t usage = err.find("Usage: ubus [<options>] <command> [arguments...]\n");
	if (usage != std::string::npos)
		err.replace(usage, std::string::npos, plugin_host::usage_text);
	return err;
}

TEST(CliTranscript, EveryCaseWithoutABusDaemon)
{
	std::vector<transcript_case> cases = read_transcript(transcript_path);
	ASSERT_FALSE(cases.empty()) << "no cases in " << transcript_path;
	for (const transcript_case &recorded : cases) {
		SCOPED_TRACE(recorded.title + "\n$ " + recorded.command);
		std::vector<std::string> args = host_arguments(recorded.command);
		if (needs_bus_daemon(args))
			continue;
		// Checked after the skip, so skipped cases may be incomplete. A failed ASSERT ends the
		// whole replay, while the EXPECTs below let later cases run.
		ASSERT_TRUE(recorded.has_bytes);
		ASSERT_GE(recorded.exit_code, 0);

		std::vector<std::string> argv = plugin_host_command({ "-p", DEMO_PLUGIN });
		argv.insert(argv.end(), args.begin(), args.end());
		process_options options;
		options.err_kind =
			recorded.stderr_is_terminal ? error_output::terminal : error_output::pipe;
		process_result run = run_process(argv, "", options);
		EXPECT_EQ(with_ids_masked(run.out), with_ids_masked(recorded.out));
		// On a terminal the recording already has the CR LF the terminal makes.
		EXPECT_EQ(run.err, with_host_usage(recorded.err));
		EXPECT_TRUE(run.exited);
		EXPECT_EQ(run.exit_code, recorded.exit_code);
	}
}

}  // namespace

int main(int argc, char **argv)
{
	testing::InitGoogleTest(&argc, argv);
	// InitGoogleTest has already removed its own options from argv, so the program name and the
	// path remain.
	if (argc != 2) {
		fprintf(stderr, "usage: %s TRANSCRIPT\n", argv[0]);
		return 2;
	}
	transcript_path = argv[1];
	return RUN_ALL_TESTS();
}
