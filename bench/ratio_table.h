// SPDX-License-Identifier: ISC
// Prints what a call costs as a ratio to its floor, both measured in the
// same run: absolute times differ from machine to machine, ratios much less.
#ifndef BENCH_RATIO_TABLE_H
#define BENCH_RATIO_TABLE_H

#include <limits>
#include <string>
#include <vector>

// A call's benchmark against the benchmark of its floor, by registered name.
// With a counter and base benchmarks set, each side's figure is its marginal
// cost instead: how much its time grows from its base to it, per unit that
// the counter grows (per reply byte, say), so that a fixed cost cancels out.
struct ratio_row {
	std::string figure;
	std::string measured;
	std::string floor_label;
	std::string floor;
	double target;  // 0: no target, the figure is for information
	// Whether the call does all the floor's work and more: then a ratio
	// under 0.95 can only come from a disturbed run, and is no figure.
	bool floor_contained = true;
	std::string counter = {};
	std::string measured_base = {};
	std::string floor_base = {};
};

constexpr double not_measured = std::numeric_limits<double>::quiet_NaN();

// A line of the table; ratios found outside the timing runs (memory, say)
// are given as lines.
struct table_line {
	std::string figure;
	std::string floor_label;
	double ratio;   // not_measured: its benchmarks did not run
	double target;  // 0: no target
	bool floor_contained = true;
};

// Runs the registered benchmarks, by default as interleaved repetitions of
// at least min_seconds each, of which the fastest counts (flags on the
// command line override that), then prints the rows whose benchmarks ran and
// the fixed lines as one table, each goal MISSED or met, and a ratio under
// 0.95 against a floor the call contains INVALID, which counts as a miss.
// Returns the process's exit status: non-zero when a benchmark failed.
int run_ratio_table(int argc, char **argv, double min_seconds, const std::vector<ratio_row> &rows,
		    const std::vector<table_line> &fixed);

#endif
