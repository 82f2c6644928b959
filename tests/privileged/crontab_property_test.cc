// SPDX-License-Identifier: ISC
// The crontab editor against a real crontab program on generated crontabs,
// stored with Debian's header or without: after every enable and disable
// the account's other lines are byte for byte what they were, there is at
// most one schedule line, and no temporary file remains. Seeded and repeatable: FOTA_PROPERTY_SEED picks the seed
// (printed), FOTA_PROPERTY_CASES the number of crontabs. The editor runs in
// this process, through the set_crontab handler, so that a call costs the
// child and the crontab program's runs, not a host's start.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "sandbox_support.h"

using namespace sandbox;

namespace {

const std::string marker = "# ZOV FOTA";

// Printable bytes without the line's end; UTF-8 and tabs included.
const std::string filler_bytes =
	"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 \t-_./=#*'\"$;:,()[]{}!?<>|&~@^+\xc3\xbc";

class crontab_generator {
public:
	explicit crontab_generator(unsigned seed) : random_(seed) {}

	int below(int bound) { return std::uniform_int_distribution<int>(0, bound - 1)(random_); }
	bool chance(int percent) { return below(100) < percent; }

	// A crontab of 0 to 12 lines, without the plug-in's line or with one.
	std::string crontab()
	{
		std::string text;
		const int lines = below(13);
		const int schedule_at = chance(15) ? below(lines + 1) : -1;
		for (int i = 0; i <= lines; ++i) {
			if (i == schedule_at)
				text += schedule_line(below(60), below(24), below(7));
			if (i == lines)
				break;
			text += line() + (chance(10) ? "\r\n" : "\n");
		}
		if (!text.empty() && chance(20)) {
			// The last line without its newline.
			text.pop_back();
			if (!text.empty() && text.back() == '\r')
				text.pop_back();
		}
		return text;
	}

private:
	// 0 to 5000 bytes: mostly short, often around character 253.
	size_t length()
	{
		const int kind = below(100);
		if (kind < 55)
			return static_cast<size_t>(below(60));
		if (kind < 85)
			return static_cast<size_t>(200 + below(120));
		return static_cast<size_t>(320 + below(4681));
	}

	std::string filler(size_t length)
	{
		std::string text;
		while (text.size() < length)
			text += filler_bytes[static_cast<size_t>(
				below(static_cast<int>(filler_bytes.size())))];
		return text;
	}

	// The marker somewhere at or after from: anywhere, or where a line
	// would be cut into pieces of 253 characters.
	std::string with_marker(std::string text, size_t from)
	{
		size_t at =
			from + static_cast<size_t>(below(static_cast<int>(text.size() - from) + 1));
		if (chance(30) && text.size() > 260)
			at = 244 + static_cast<size_t>(below(16));
		return text.insert(at, marker);
	}

	std::string line()
	{
		switch (below(7)) {
		case 0:
			return "#" + filler(length());
		case 1:
			return "MAILTO=" + filler(static_cast<size_t>(below(40)));
		case 2:
			return chance(50) ? ""
					  : std::string(static_cast<size_t>(below(4)), ' ') + "\t";
		case 3:
			return marker;
		case 4:
			return with_marker("#" + filler(length()), 1);
		case 5: {
			// In the command: in the time fields no program takes it.
			const std::string line = job();
			return with_marker(line, line.find("true ") + 5);
		}
		default:
			return job();
		}
	}

	// A job whose command Debian accepts, or now and then one longer than
	// it takes.
	std::string job()
	{
		size_t command = length();
		if (command > 900 && !chance(10))
			command = 900;
		return std::to_string(below(60)) + " " + std::to_string(below(24)) +
		       " * * * /usr/bin/true " + filler(command);
	}

	std::mt19937 random_;
};

// Lines of text, each with its newline when it has one.
std::vector<std::string> lines_of(const std::string &text)
{
	std::vector<std::string> lines;
	for (size_t at = 0; at < text.size();) {
		const size_t end = text.find('\n', at);
		const size_t next = end == std::string::npos ? text.size() : end + 1;
		lines.push_back(text.substr(at, next - at));
		at = next;
	}
	return lines;
}

bool is_schedule_line(const std::string &line)
{
	int minute, hour, weekday;
	return sscanf(line.c_str(), "%d %d * * %d", &minute, &hour, &weekday) == 3 &&
	       line == schedule_line(minute, hour, weekday);
}

std::string without_marker_lines(const std::string &text)
{
	std::string kept;
	for (const std::string &line : lines_of(text))
		if (line.find(marker) == std::string::npos)
			kept += line;
	return kept;
}

class CrontabProperty : public RealCrontabTest {
protected:
	void TearDown() override
	{
		// Outside the sandbox this would be the machine's own spool.
		if (!IsSkipped())
			remove_account_crontab();
	}

	// Debian's refusals of what the editor handed it; the crontab then
	// stays as it was.
	bool is_known_refusal(const std::string &err) const
	{
		const std::string applied = "Failed to apply new crontab\n";
		if (!is_debian() || err.size() < applied.size() ||
		    err.compare(err.size() - applied.size(), applied.size(), applied) != 0)
			return false;
		for (const char *refusal :
		     { "errors in crontab file, can't install.",
		       "new crontab file is missing newline before EOF, can't install." })
			if (err.find(refusal) != std::string::npos)
				return true;
		return false;
	}
};

TEST_F(CrontabProperty, EditsKeepTheOtherLines)
{
	const char *seed_text = getenv("FOTA_PROPERTY_SEED");
	const char *cases_text = getenv("FOTA_PROPERTY_CASES");
	const unsigned seed = seed_text ? static_cast<unsigned>(strtoul(seed_text, nullptr, 10))
					: std::random_device()();
	const int cases = cases_text ? atoi(cases_text) : 300;
	std::cout << "seed " << seed << ", " << cases << " crontabs against " << kind_
		  << "'s crontab (FOTA_PROPERTY_SEED, FOTA_PROPERTY_CASES)\n";
	crontab_generator generate(seed);

	int refusals = 0, steps = 0;
	for (int i = 0; i < cases && !HasFailure(); ++i) {
		SCOPED_TRACE("FOTA_PROPERTY_SEED=" + std::to_string(seed) + ", crontab " +
			     std::to_string(i));
		if (generate.chance(10))
			remove_account_crontab();
		else
			place_account_crontab(generate.crontab(), generate.chance(50));
		std::optional<std::string> before = account_crontab();
		const int calls = 1 + generate.below(5);
		for (int step = 0; step < calls && !HasFailure(); ++step) {
			const bool enabled = generate.chance(50);
			SCOPED_TRACE(std::string("step ") + std::to_string(step) +
				     (enabled ? ": enable" : ": disable") + " on\n" +
				     before.value_or("(none)"));
			const call_period called_at = time_call([] {});
			auto [status, err] = set_crontab_in_process(enabled);
			const std::optional<std::string> after = account_crontab();
			++steps;
			EXPECT_EQ(temporary_crontabs(), std::vector<std::string> {});

			const std::string listed = before.value_or("");
			const bool marked = listed.find(marker) != std::string::npos;
			if (status != 0) {
				EXPECT_EQ(status, 9);
				EXPECT_TRUE(is_known_refusal(err)) << err;
				EXPECT_EQ(after, before) << "a failed call changed the crontab";
				++refusals;
			} else if (enabled && !marked) {
				ASSERT_TRUE(after);
				std::string kept = listed;
				if (!kept.empty() && kept.back() != '\n')
					kept += "\n";
				EXPECT_EQ(after->substr(0, kept.size()), kept)
					<< "the other lines changed";
				EXPECT_TRUE(is_schedule_line_for(
					after->substr(std::min(kept.size(), after->size())),
					called_at));
				EXPECT_EQ(err, "");
			} else if (!enabled && marked) {
				EXPECT_EQ(after, without_marker_lines(listed));
				EXPECT_EQ(err, "");
			} else {
				EXPECT_EQ(after, before) << "nothing to change, yet it changed";
				EXPECT_EQ(err, "");
			}
			int schedule_lines = 0;
			for (const std::string &line : lines_of(after.value_or("")))
				schedule_lines += is_schedule_line(line) ? 1 : 0;
			EXPECT_LE(schedule_lines, 1);
			before = after;
		}
	}
	std::cout << steps << " calls, " << refusals << " refused by the crontab program\n";
}

}  // namespace
